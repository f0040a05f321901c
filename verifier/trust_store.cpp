// Which trusted key a token's key identifier names.
#include "verifier/crypto.h"
#include "verifier/verify_parts.h"

namespace lt {
namespace {

// The hash form of the COSE_Sign1's identifier: 0x00 || SHA-1 of the point
// (the device form is kKidDeviceLen bytes).
constexpr uint8_t kKidHashPrefix = 0x00;

bool Answers(const SignerKey &k, const Bytes &kid, KidForm form) {
  for (const Bytes &own : k.kids)
    if (own == kid) return true;
  const Bytes hash = PointKeyId(k.point);
  if (form == KidForm::kCms) return kid == hash;
  if (k.any_device_key_id && kid.size() == kKidDeviceLen && kid[0] == *k.any_device_key_id)
    return true;
  return kid.size() == 1 + hash.size() && kid[0] == kKidHashPrefix &&
         std::equal(hash.begin(), hash.end(), kid.begin() + 1);
}

}  // namespace

const SignerKey *KeyForKid(const TrustStore &store, const Bytes &kid, KidForm form,
                           bool *ambiguous) {
  *ambiguous = false;
  const SignerKey *found = nullptr;
  for (const SignerKey &k : store.keys) {
    if (!Answers(k, kid, form)) continue;
    if (found != nullptr && found->point != k.point) {
      *ambiguous = true;
      return nullptr;
    }
    if (found == nullptr) found = &k;
  }
  return found;
}

}  // namespace lt
