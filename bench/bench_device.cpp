#include "bench/bench_device.h"

#include <stdexcept>

#include "bench/platform_timing.h"
#include "context/options.h"
#include "platform/host/control/control.h"
#include "tests/support/certs.h"
#include "tests/support/device.h"
#include "tests/support/samples.h"

namespace bench {

Bytes MakeRecipientCert(int bits) {
  lt_test::CertParams facts;
  facts.name = {{"CN", "benchmark recipient"}};
  facts.serial = {0x4C, 0x54};
  return lt_test::MakeCertDer(lt_test::NewRsaKey(bits).get(), facts);
}

Device::Device() {
  host::reset_all();
  host::logs().set_capture(false);  // thousands of tokens: keep no log lines
  host::DeviceFacts facts = host::default_device_facts();
  facts.location = lt_test::FullLocationFix();
  device_ = std::make_unique<lt_test::EmulatedDevice>(facts);
  device_->Install();
}

Device::~Device() = default;

std::vector<Item> TypicalItems() {
  using lumio::ItemType;
  const std::string nonce = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  return {
      {{ItemType::Text, 1}, "Nonce", Bytes(nonce.begin(), nonce.end())},
      {{ItemType::Int, 1, 1700000000}, "Counter", {}},
      {{ItemType::Bytes, 1}, "Challenge", Bytes(32, 0x5A)},
  };
}

const std::vector<TokenKind> &TokenKinds() {
  // Static, so references and pointers to the entries stay valid for the whole run. The order
  // counts too: the payload capture in bench_main.cpp takes entry 0 as the COSE kind.
  static const std::vector<TokenKind> kinds = {
      {"cose", LUMIO_OPT_COSE | LUMIO_OPT_APP_CERT | LUMIO_OPT_LOCATION, 1},
      {"cms", LUMIO_OPT_APP_CERT | LUMIO_OPT_LOCATION, 1},
      {"cose-sim", LUMIO_OPT_COSE | LUMIO_OPT_SIMULATED | LUMIO_OPT_LOCATION, 1},
  };
  return kinds;
}

namespace {
host::RichOsClient Client() {
  host::RichOsClient c;
  c.uid = 10234;
  c.name = "com.example.pay";
  c.certs = {lt_test::SampleCert()};
  c.permissions = {"android.permission.ACCESS_FINE_LOCATION"};
  c.time_ms = 1700000000123ull;
  return c;
}
}  // namespace

Bytes CredentialMap() {
  return host::encode_ccrd_map(Client());
}

Session::Session() {
  creds_ = std::make_unique<host::Credentials>(host::rich_os_client_credentials(Client()));
  if (lumio::TokenObject::Open(bench::TimedObject(creds_->object()), &obj_) != 0)
    throw std::runtime_error("open service 78");
}

int32_t Session::MakeToken(const TokenKind &kind, const Bytes &cert, const std::vector<Item> &items,
                           Bytes *token) {
  int32_t r = obj_.Start(kind.options, kind.key_id, cert);
  // After a failure the remaining items are passed over, so r keeps the first error.
  for (const Item &i : items)
    if (r == 0) r = obj_.AddDataItem(i.descriptor, i.label, i.data);
  uint64_t size = 0;
  if (r == 0) r = obj_.GetSize(&size);
  if (r == 0) {
    Bytes local;
    Bytes &out = token != nullptr ? *token : local;
    out.resize(size);
    uint64_t copied = 0;
    r = obj_.GetBytes(0, out, &copied);
    if (r == 0 && copied != size) r = -1;
  }
  // Finish runs even after a failure, because the same object serves the next token. Its own
  // result is returned when nothing failed before it.
  const int32_t f = obj_.Finish();
  return r != 0 ? r : f;
}

}  // namespace bench
