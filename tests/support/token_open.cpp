#include "tests/support/token_open.h"

#include <optional>
#include <stdexcept>

#include "tests/support/certs.h"

namespace lt_test {

namespace {

constexpr uint64_t kTagCoseEncrypt = 96, kTagCoseSign1 = 18;
constexpr int64_t kHeaderKid = 4, kHeaderIv = 5;
constexpr size_t kCoseEncryptItems = 4, kGcmIvLen = 12;

}  // namespace

OpenedCose OpenCoseToken(const Bytes &token, EVP_PKEY *key) {
  const Cbor msg = ParseCbor(token);
  if (msg.kind != Cbor::Tag || msg.u != kTagCoseEncrypt ||
      msg.items.at(0).items.size() != kCoseEncryptItems)
    throw std::runtime_error("not a COSE_Encrypt");
  const Cbor &enc = msg.items[0];
  const Cbor *iv = enc.items[1].Find(kHeaderIv);
  const Cbor &recipient = enc.items[3].items.at(0);
  const Cbor *kid = recipient.items.at(1).Find(kHeaderKid);
  if (iv == nullptr || iv->bytes.size() != kGcmIvLen || kid == nullptr)
    throw std::runtime_error("no 12-byte IV or no key identifier");
  OpenedCose out;
  out.kid = kid->bytes;
  const Bytes aad = Hex("83 67") + Text("Encrypt") + Hex("43 a10103 40");
  const std::optional<Bytes> plain =
      GcmOpen(OaepDecrypt(key, recipient.items.at(2).bytes), iv->bytes, aad, enc.items[2].bytes);
  if (!plain) throw std::runtime_error("the token does not decrypt");
  out.signed_token = *plain;
  out.sign1 = ParseCbor(out.signed_token);
  if (out.sign1.kind != Cbor::Tag || out.sign1.u != kTagCoseSign1)
    throw std::runtime_error("not a COSE_Sign1");
  out.payload = ParseCbor(out.sign1.items.at(0).items.at(2).bytes);
  return out;
}

}  // namespace lt_test
