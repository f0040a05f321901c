#include "platform/host/peers/credentials.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/host/control/control.h"
#include "platform/host/peers/cbor_build.h"

namespace host {

namespace {

constexpr uint32_t kQueryOp = 1;
constexpr size_t kFixedNameMax = 512;
constexpr size_t kFixedCertOffset = 536;

void put_le(std::vector<uint8_t> &out, uint64_t v, int n) {
  for (int i = 0; i < n; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> to_bytes(std::string_view s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace

std::vector<uint8_t> encode_ccrd_map(const RichOsClient &c) {
  // Room for the whole map up front: every head is at most 9 bytes.
  constexpr size_t kHeadMax = 9, kHeads = 14;
  size_t room = kHeads * kHeadMax + kHeadMax + c.name.size();
  for (const auto &cert : c.certs) room += kHeadMax + cert.size();
  for (const auto &p : c.permissions) room += kHeadMax + p.size();
  std::vector<uint8_t> out;
  out.reserve(room);
  cbor_map(out, 6);
  cbor_uint(out, 1);
  cbor_uint(out, c.uid);
  cbor_uint(out, 2);
  cbor_uint(out, c.flags);
  cbor_uint(out, 3);
  cbor_text(out, c.name);
  cbor_uint(out, 4);
  cbor_array(out, c.certs.size());
  for (const auto &cert : c.certs) cbor_bytes(out, cert);
  cbor_uint(out, 5);
  cbor_array(out, c.permissions.size());
  for (const auto &p : c.permissions) cbor_text(out, p);
  cbor_uint(out, 6);
  cbor_uint(out, c.time_ms);
  return out;
}

std::vector<uint8_t> encode_ccrd_fixed_record(const RichOsClient &c) {
  std::vector<uint8_t> out;
  put_le(out, c.uid, 4);
  put_le(out, c.flags, 4);
  const size_t nameLen = std::min(c.name.size(), kFixedNameMax);
  put_le(out, nameLen, 8);
  out.insert(out.end(), c.name.begin(), c.name.begin() + static_cast<std::ptrdiff_t>(nameLen));
  out.resize(kFixedCertOffset - 8, 0);
  const std::vector<uint8_t> empty;
  const auto &cert = c.certs.empty() ? empty : c.certs.front();
  put_le(out, cert.size(), 8);
  out.insert(out.end(), cert.begin(), cert.end());
  return out;
}

CredentialsConfig rich_os_client_credentials(const RichOsClient &client, CcrdForm form) {
  CredentialsConfig c;
  c.client = client;
  c.ccrd_form = form;
  return c;
}

CredentialsConfig trusted_app_credentials(std::string name) {
  CredentialsConfig c;
  c.name = to_bytes(name);
  std::vector<uint8_t> uuid(16), did(32);
  for (size_t i = 0; i < uuid.size(); i++) uuid[i] = static_cast<uint8_t>(0xA0 + i);
  for (size_t i = 0; i < did.size(); i++) did[i] = static_cast<uint8_t>(0x40 + i);
  c.uuid = uuid;
  c.did = did;
  return c;
}

CredentialsConfig kernel_credentials() {
  CredentialsConfig c;
  c.name = to_bytes("kmod");
  return c;
}

CredentialsConfig raw_ccrd_credentials(std::vector<uint8_t> blob) {
  CredentialsConfig c;
  c.ccrd_form = CcrdForm::Raw;
  c.ccrd_raw = std::move(blob);
  return c;
}

int32_t Credentials::invoke(void *context, uint32_t op, VaelArg *args, uint32_t counts) {
  auto *self = static_cast<Credentials *>(context);
  switch (op) {
    case VAEL_OP_RETAIN:
      self->retains_++;
      return kCredOk;
    case VAEL_OP_RELEASE:
      self->releases_++;
      return kCredOk;
    case kQueryOp:
      return self->query(args, counts);
    default:
      return kCredBadOp;
  }
}

int32_t Credentials::query(VaelArg *args, uint32_t counts) {
  if (counts != VaelCounts(1, 1) || args == nullptr) return kCredBadArgs;
  VaelBuf &in = args[0].b;
  VaelBuf &out = args[1].b;
  if (in.ptr == nullptr && in.size != 0) return kCredBadArgs;
  const std::string key(static_cast<const char *>(in.ptr), in.size);
  queries_++;
  queried_.push_back(key);
  const uint64_t capacity = out.size;
  out.size = 0;
  if (faults().should_fail("credentials:", key) || config_.failing_keys.count(key) != 0)
    return kCredFailed;

  std::vector<uint8_t> value;
  if (key == "n" && config_.name) {
    value = *config_.name;
  } else if (key == "u" && config_.uuid) {
    value = *config_.uuid;
  } else if (key == "did" && config_.did) {
    value = *config_.did;
  } else if (key == "ccrd" && config_.ccrd_form == CcrdForm::Raw) {
    value = config_.ccrd_raw;
  } else if (key == "ccrd" && config_.client) {
    value = config_.ccrd_form == CcrdForm::Map ? encode_ccrd_map(*config_.client)
                                               : encode_ccrd_fixed_record(*config_.client);
  } else {
    return kCredNoSuchKey;
  }
  if (value.size() > capacity) return kCredBufferTooSmall;
  if (!value.empty()) {
    if (out.ptr == nullptr) return kCredBadArgs;
    std::memcpy(out.ptr, value.data(), value.size());
  }
  out.size = value.size();
  return kCredOk;
}

}  // namespace host
