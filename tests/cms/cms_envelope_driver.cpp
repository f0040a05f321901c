// Makes CMS EnvelopedData on an emulated device for the interop test:
//   cms_envelope_driver envelope DEVDIR CERT SIZE FLAGS OUT [empty-issuer]
//     CMSEnvelopedData of SIZE pattern bytes (byte i = i*7+1) for the
//     recipient that Start read from CERT
#include <cstdint>
#include <memory>
#include <string>

#include "cms/cms_enveloped_data.h"
#include "platform/host/control/control.h"
#include "tests/cms/driver_device.h"
#include "tests/support/token_client.h"

using lt_test::Bytes;
using lt_test::Fail;

// Loads the certificate through Start and builds the envelope with the key, issuer and serial that
// Start left in the context. Arguments up to OUT are required; the eighth is optional.
int main(int argc, char **argv) {
  if (argc < 7 || std::string(argv[1]) != "envelope") return Fail("usage", argc);
  std::unique_ptr<lt_test::EmulatedDevice> dev = lt_test::OpenDevice(argv[2]);
  if (!dev) return Fail("emulated device", 0);
  const Bytes cert = lt_test::ReadFile(argv[3]);
  host::logs().set_capture(false);

  {
    // The block ends the client's life before the device is closed below.
    lt_test::TokenClient client(lt_test::RichOsClientAt());
    const size_t size = std::stoul(argv[4]);
    // Base 0 lets the flags be given in hex with a 0x prefix as well as in decimal.
    const uint32_t flags = static_cast<uint32_t>(std::stoul(argv[5], nullptr, 0));
    int32_t r = client.Start(0, 0, cert);
    if (r != 0) return Fail("Start", r);
    SvcCtx &c = client.ctx();
    // The context is a reference, so both calls below see the empty issuer.
    if (argc > 7 && std::string(argv[7]) == "empty-issuer") c.issuer.len = 0;
    Bytes content(size);
    for (size_t i = 0; i < size; i++) content[i] = static_cast<uint8_t>(i * 7 + 1);
    uint64_t len = 0;
    uint32_t s =
        CMSEnvelopedData(flags, content.data(), content.size(), c.recipientKey, c.issuer.ptr,
                         c.issuer.len, c.serial.ptr, c.serial.len, nullptr, 0, &len);
    // The measuring call has no output area, so NO_ROOM is its normal result; len then gives the
    // exact size for the second call.
    if (s != CMS_ERR_NO_ROOM) return Fail("CMSEnvelopedData measure", s);
    Bytes out(len);
    s = CMSEnvelopedData(flags, content.data(), content.size(), c.recipientKey, c.issuer.ptr,
                         c.issuer.len, c.serial.ptr, c.serial.len, out.data(), out.size(), &len);
    if (s != CMS_OK) return Fail("CMSEnvelopedData", s);
    if (!lt_test::WriteFile(argv[6], out)) return Fail("write", 0);
  }
  return lt_test::CloseDevice(dev.get(), 0);
}
