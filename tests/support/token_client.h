// A caller of the TA: an emulated credentials object and a token object
// opened with it, driven through the client library (client/lumio_client.h)
// with real argument arrays, as a rich-OS app or another TA drives it.
#pragma once
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "client/lumio_client.h"
#include "context/svc_ctx.h"
#include "platform/host/peers/credentials.h"
#include "tests/support/bytes.h"

namespace lt_test {

// The rich-OS client's time (ms since the epoch) the token tests give it.
constexpr uint64_t kClientTimeMs = 1700000000123ull;

// A rich-OS client with the default identity and kClientTimeMs.
host::CredentialsConfig RichOsClientAt(uint64_t time_ms = kClientTimeMs);

class TokenClient {
 public:
  TokenClient() = default;  // not open yet
  // Opens at once; throws std::runtime_error when the TA refuses.
  explicit TokenClient(host::CredentialsConfig config);
  // Close().
  ~TokenClient();
  TokenClient(const TokenClient &) = delete;
  TokenClient &operator=(const TokenClient &) = delete;

  // Closes an earlier token object, then opens one for a caller with these
  // credentials; the open's result.
  int32_t Open(host::CredentialsConfig config);
  // Finish, then the last release (nothing when not open).
  void Close();
  // The last release alone.
  void Release() { obj_.Release(); }
  bool is_open() const { return obj_.object().invoke != nullptr; }

  host::Credentials &creds() { return *creds_; }
  // The TA's context behind the token object.
  SvcCtx &ctx();
  lumio::TokenObject &object() { return obj_; }

  static VaelArg Buf(const void *p, uint64_t n);
  // Any operation with any arguments.
  int32_t Invoke(uint32_t op, std::vector<VaelArg> args, uint32_t counts);

  int32_t Start(uint64_t options, uint32_t key_id, const Bytes &bundle);
  int32_t AddItem(uint32_t type, uint32_t group, const std::string &label, int64_t value = 0,
                  const Bytes &data = {});
  // A text item of group 1.
  int32_t AddText(const std::string &label, const std::string &value);
  // Descriptor and label buffers exactly as given.
  int32_t AddRaw(const Bytes &descriptor, const Bytes &label, const Bytes &data);
  int32_t GetSize(uint64_t *size);
  // GetBytes from offset into capacity bytes; *out holds what was copied.
  int32_t GetBytes(uint64_t offset, size_t capacity, Bytes *out);
  // GetSize, then GetBytes of the whole token; *token is empty unless both succeed.
  int32_t ReadToken(Bytes *token);
  // Start, one text item "Nonce" of group 1, then ReadToken; 0 or the first failure.
  int32_t MakeToken(uint64_t options, uint32_t key_id, const Bytes &bundle,
                    const std::string &nonce, Bytes *token);
  int32_t Finish() { return obj_.Finish(); }
  int32_t SetTime(uint64_t value = 0) { return obj_.SetTime(value); }

 private:
  std::unique_ptr<host::Credentials> creds_;
  lumio::TokenObject obj_;
};

}  // namespace lt_test
