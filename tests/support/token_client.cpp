/*
 * Wraps one token object and the credentials it was opened with, so that a test can drive it
 * operation by operation. Open must succeed before an operation is called; ReadToken and MakeToken
 * chain the single operations and stop at the first nonzero result. The object keeps one token
 * context, so the order of calls matters.
 */
#include "tests/support/token_client.h"

#include <stdexcept>
#include <utility>

#include "shell/token_object.h"

namespace lt_test {

host::CredentialsConfig RichOsClientAt(uint64_t time_ms) {
  host::RichOsClient c;
  c.time_ms = time_ms;
  return host::rich_os_client_credentials(c);
}

TokenClient::TokenClient(host::CredentialsConfig config) {
  const int32_t r = Open(std::move(config));
  if (r != 0) throw std::runtime_error("token object not opened: " + std::to_string(r));
}

TokenClient::~TokenClient() {
  Close();
}

// Closes first because replacing creds_ destroys the credentials object that an open token object
// was opened with.
int32_t TokenClient::Open(host::CredentialsConfig config) {
  Close();
  creds_ = std::make_unique<host::Credentials>(std::move(config));
  return lumio::TokenObject::Open(creds_->object(), &obj_);
}

void TokenClient::Close() {
  if (!is_open()) return;
  obj_.Finish();
  obj_.Release();
}

// Needs an open object: the context pointer is cast unchecked. The leading :: picks the TA's own
// struct, not the client library's lumio::TokenObject.
SvcCtx &TokenClient::ctx() {
  return static_cast<::TokenObject *>(obj_.object().context)->ctx;
}

VaelArg TokenClient::Buf(const void *p, uint64_t n) {
  VaelArg a{};
  a.b = VaelBuf{const_cast<void *>(p), n};
  return a;
}

// counts goes through as given, never compared with args.size(), so a test can pass a pair that
// disagrees.
int32_t TokenClient::Invoke(uint32_t op, std::vector<VaelArg> args, uint32_t counts) {
  return obj_.Invoke(op, args.empty() ? nullptr : args.data(), counts);
}

int32_t TokenClient::Start(uint64_t options, uint32_t key_id, const Bytes &bundle) {
  return obj_.Start(options, key_id, bundle);
}

int32_t TokenClient::AddItem(uint32_t type, uint32_t group, const std::string &label, int64_t value,
                             const Bytes &data) {
  lumio::ItemDescriptor d;
  d.type = static_cast<lumio::ItemType>(type);
  d.group = group;
  d.value = value;
  return obj_.AddDataItem(d, label, data);
}

int32_t TokenClient::AddText(const std::string &label, const std::string &value) {
  return AddItem(static_cast<uint32_t>(lumio::ItemType::Text), 1, label, 0, Text(value));
}

int32_t TokenClient::AddRaw(const Bytes &descriptor, const Bytes &label, const Bytes &data) {
  return obj_.AddDataItemRaw(descriptor, label, data);
}

int32_t TokenClient::GetSize(uint64_t *size) {
  return obj_.GetSize(size);
}

int32_t TokenClient::GetBytes(uint64_t offset, size_t capacity, Bytes *out) {
  out->assign(capacity, 0);
  // Starts at 0 so that a call failing before it reports a count leaves *out empty.
  uint64_t copied = 0;
  const int32_t r = obj_.GetBytes(offset, *out, &copied);
  out->resize(static_cast<size_t>(copied));
  return r;
}

int32_t TokenClient::ReadToken(Bytes *token) {
  token->clear();
  uint64_t size = 0;
  int32_t r = GetSize(&size);
  if (r != 0) return r;
  r = GetBytes(0, static_cast<size_t>(size), token);
  // A short copy counts as failure: a size of 900 with 896 bytes copied gives -1 and an empty
  // token.
  if (r == 0 && token->size() != size) r = -1;
  if (r != 0) token->clear();
  return r;
}

int32_t TokenClient::MakeToken(uint64_t options, uint32_t key_id, const Bytes &bundle,
                               const std::string &nonce, Bytes *token) {
  token->clear();
  int32_t r = Start(options, key_id, bundle);
  if (r == 0) r = AddText("Nonce", nonce);
  if (r == 0) r = ReadToken(token);
  return r;
}

}  // namespace lt_test
