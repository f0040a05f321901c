// A client app issuing one token through client/lumio_client.h, as a rich-OS
// app does on a phone: open the token object with the caller's credentials,
// Start for a recipient, add a nonce, read the token, Finish.
//
//   lumio_client_example DEVICE_DIR RECIPIENT_CERT OUT
//
// On a phone the TEE and its services are there; here an emulated device
// (platform/host/device/device.h) stands in for them, and the credentials
// object, which the platform hands over with the open, is the host's.
#include <openssl/rand.h>
#include <time.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "client/lumio_client.h"
#include "context/options.h"
#include "platform/host/device/device.h"
#include "platform/host/peers/credentials.h"

namespace {

std::vector<uint8_t> ReadFile(const char *path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

int Fail(const char *what, int32_t result) {
  std::cerr << "lumio_client_example: " << what << " failed with " << result << "\n";
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::cerr << "usage: lumio_client_example DEVICE_DIR RECIPIENT_CERT OUT\n";
    return 2;
  }
  // The emulated device: its services installed as a TEE would provide them.
  host::Device device;
  std::string error;
  if (!host::load_device(argv[1], host::SecretsMode::kRequire, &device, &error) ||
      !host::install_device(device, &error)) {
    std::cerr << "lumio_client_example: " << error << "\n";
    return 1;
  }
  const std::vector<uint8_t> recipient = ReadFile(argv[2]);

  // Who is calling: an app with the fine-location permission, its clock now.
  host::RichOsClient app;
  app.name = "com.example.client";
  app.permissions = {"android.permission.ACCESS_FINE_LOCATION"};
  app.time_ms = static_cast<uint64_t>(time(nullptr)) * 1000;
  host::Credentials credentials(host::rich_os_client_credentials(app));

  lumio::TokenObject token;
  if (int32_t r = lumio::TokenObject::Open(credentials.object(), &token); r != 0)
    return Fail("open", r);
  // The COSE path, signed with the device's own key (signing key ID 9).
  if (int32_t r = token.Start(LUMIO_OPT_COSE, 9, recipient); r != 0) return Fail("Start", r);
  std::vector<uint8_t> nonce(16);
  RAND_bytes(nonce.data(), static_cast<int>(nonce.size()));
  lumio::ItemDescriptor item;
  item.type = lumio::ItemType::Bytes;
  item.group = 1;  // the client's group
  if (int32_t r = token.AddDataItem(item, "Nonce", nonce); r != 0) return Fail("AddDataItem", r);
  std::vector<uint8_t> bytes;
  if (int32_t r = token.ReadToken(&bytes); r != 0) return Fail("GetSize/GetBytes", r);
  token.Finish();

  std::ofstream(argv[3], std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  std::printf("issued a %zu-byte token for the nonce ", bytes.size());
  for (uint8_t b : nonce) std::printf("%02x", b);
  std::printf(" -> %s\n", argv[3]);
  return 0;
}
