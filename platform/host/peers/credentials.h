// An emulated credentials object: what the platform hands the TA with every
// open of a service, answering credential queries by key (operation 1, one
// input buffer with the key, one output buffer for the value).
//
// Three kinds of caller come ready-made: a rich-OS client (a "ccrd" blob,
// as a client credential map or a fixed credential record), another TA
// ("did", "u", "n") and the TEE kernel ("n" = "kmod"). Any key's query can be
// made to fail through the config or through the fault point
// "credentials:<key>".
#pragma once
#include <stdint.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/invoke.h"

namespace host {

enum class CcrdForm {
  Map,          // client credential map (CBOR)
  FixedRecord,  // fixed credential record (uid, flags, name, certificate)
  Raw,          // ccrd_raw exactly as given
};

// The rich-OS client's credentials, as its "ccrd" blob carries them.
struct RichOsClient {
  uint32_t uid = 10123;
  uint32_t flags = 0;
  std::string name = "com.example.app";
  std::vector<std::vector<uint8_t>> certs;  // signing certificates, DER; the first counts
  std::vector<std::string> permissions;
  uint64_t time_ms = 0;  // rich-OS time, ms since 1970 (map form only)
};

struct CredentialsConfig {
  // Values the object answers with, by key; a key without a value is refused.
  std::optional<std::vector<uint8_t>> name;  // "n"
  std::optional<std::vector<uint8_t>> uuid;  // "u"
  std::optional<std::vector<uint8_t>> did;   // "did"
  // "ccrd": built from client in the chosen form, or ccrd_raw for CcrdForm::Raw.
  std::optional<RichOsClient> client;
  CcrdForm ccrd_form = CcrdForm::Map;
  std::vector<uint8_t> ccrd_raw;
  std::set<std::string> failing_keys;  // queries that fail whatever the value
};

// Ready-made callers.
CredentialsConfig rich_os_client_credentials(const RichOsClient &client = {},
                                             CcrdForm form = CcrdForm::Map);
CredentialsConfig trusted_app_credentials(std::string name = "sample_ta");
CredentialsConfig kernel_credentials();
// A rich-OS caller whose "ccrd" query answers these bytes as they are.
CredentialsConfig raw_ccrd_credentials(std::vector<uint8_t> blob);

// The two "ccrd" forms.
std::vector<uint8_t> encode_ccrd_map(const RichOsClient &client);
std::vector<uint8_t> encode_ccrd_fixed_record(const RichOsClient &client);

// One credentials object. It must outlive every token object opened with it;
// the counters let tests check the TA's retain/release and query traffic.
class Credentials {
 public:
  explicit Credentials(CredentialsConfig config) : config_(std::move(config)) {}
  Credentials(const Credentials &) = delete;
  Credentials &operator=(const Credentials &) = delete;

  // The {invoke, context} pair the platform hands over with an open.
  VaelObject object() { return VaelObject{&Credentials::invoke, this}; }

  CredentialsConfig &config() { return config_; }
  int retains() const { return retains_; }
  int releases() const { return releases_; }
  int queries() const { return queries_; }
  const std::vector<std::string> &queried_keys() const { return queried_; }

 private:
  static int32_t invoke(void *context, uint32_t op, VaelArg *args, uint32_t counts);
  int32_t query(VaelArg *args, uint32_t counts);

  CredentialsConfig config_;
  int retains_ = 0, releases_ = 0, queries_ = 0;
  std::vector<std::string> queried_;
};

// Result codes of the emulated object.
constexpr int32_t kCredOk = 0;
constexpr int32_t kCredNoSuchKey = 10;
constexpr int32_t kCredBadArgs = 11;
constexpr int32_t kCredBufferTooSmall = 12;
constexpr int32_t kCredFailed = 13;
constexpr int32_t kCredBadOp = 14;

}  // namespace host
