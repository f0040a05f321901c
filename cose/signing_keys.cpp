#include "cose/signing_keys.h"

#include "context/result.h"
#include "cose/key_access.h"
#include "cose/key_module.h"
#include "lt_cose_config.h"

namespace {

constexpr uint32_t KEY_MODULE_64 = 64;
constexpr uint32_t KEY_MODULE_128 = 128;
constexpr uint32_t KEY_MODULE_4096 = 4096;
constexpr uint32_t KEY_MODULE_40960 = 40960;
constexpr uint32_t NO_MODULE = 0;

// Fills the gaps between usable IDs. A row's position is its ID, so removing or reordering rows
// would give later IDs a different key.
constexpr SigningKeyEntry REFUSED = {SIGNING_KEY_REFUSED, KEY_ID_PUBLIC_KEY_HASH, NO_MODULE};

// Indexed by signing key ID; IDs past the end are refused.
constexpr SigningKeyEntry kSigningKeys[] = {
    /* 0 */ REFUSED,
    /* 1 */ {SIGNING_KEY_DEMO, KEY_ID_PUBLIC_KEY_HASH, NO_MODULE},
    /* 2 */ REFUSED,
    /* 3 */ {SIGNING_KEY_MODULE, KEY_ID_PUBLIC_KEY_HASH, KEY_MODULE_64},
    /* 4 */ REFUSED,
    /* 5 */ {SIGNING_KEY_NULL_TEST, KEY_ID_PUBLIC_KEY_HASH, NO_MODULE},
    /* 6 */ REFUSED,
    /* 7 */ {SIGNING_KEY_MODULE, KEY_ID_PUBLIC_KEY_HASH, KEY_MODULE_128},
    /* 8 */ {SIGNING_KEY_MODULE, KEY_ID_PUBLIC_KEY_HASH, KEY_MODULE_64},
    /* 9 */ {SIGNING_KEY_MODULE, KEY_ID_DEVICE_ID, KEY_MODULE_40960},
    /* 10 */ {SIGNING_KEY_MODULE, KEY_ID_DEVICE_ID, KEY_MODULE_4096},
    /* 11 */ {SIGNING_KEY_DEMO, KEY_ID_DEVICE_ID, NO_MODULE},
};

// With 12 rows, IDs 0 to 11 can be indexed and 12 is the first past the end.
constexpr uint32_t kSigningKeyCount = sizeof kSigningKeys / sizeof kSigningKeys[0];

uint32_t CopyInto(UsefulBuf *area, const uint8_t *src, size_t len) {
  return UsefulBuf_Copy(area, src, len) == USEFUL_BUF_OK ? LUMIO_OK : LUMIO_ERR_BUFFER_TOO_SMALL;
}

}  // namespace

bool SigningKey_Lookup(uint32_t signingKeyId, SigningKeyEntry *entry) {
  if (signingKeyId >= kSigningKeyCount) return false;
  const SigningKeyEntry &e = kSigningKeys[signingKeyId];
  // On false, *entry is left untouched, so callers must check the result before using it.
  if (e.source == SIGNING_KEY_REFUSED) return false;
  *entry = e;
  return true;
}

uint32_t SigningKey_Load(const SigningKeyEntry *entry, UsefulBuf *privKey, UsefulBuf *pubKey) {
  switch (entry->source) {
    case SIGNING_KEY_DEMO: {
      // The public half is copied only if the private half fitted.
      uint32_t rc = CopyInto(privKey, LT_CFG_DEMO_SIGN_PRIVATE, LT_CFG_DEMO_SIGN_PRIVATE_LEN);
      return rc != LUMIO_OK
                 ? rc
                 : CopyInto(pubKey, LT_CFG_DEMO_SIGN_PUBLIC, LT_CFG_DEMO_SIGN_PUBLIC_LEN);
    }
    case SIGNING_KEY_NULL_TEST:
      // A zero scalar over the whole area; the area keeps its full length.
      UsefulBuf_Set(privKey, 0);
      return CopyInto(pubKey, LT_CFG_TEST_VALUE, LT_CFG_TEST_VALUE_LEN);
    case SIGNING_KEY_MODULE: {
      KeyModuleSequence record;
      if (!get_key_module(entry->moduleId, &record)) return LUMIO_ERR_NO_MODULE_SEQUENCE;
      VaelObject key;
      // The service's own status values are folded into one result. No key object exists after a
      // failure, so there is nothing to release.
      if (get_key(&record, &key) != 0) return LUMIO_ERR_KEY_SERVICE;
      // This call releases the key object on success and failure, so no release follows here.
      return GetKeyAttributes(key, privKey, pubKey);
    }
    // Also catches a refused entry passed in without going through SigningKey_Lookup.
    default:
      return LUMIO_ERR_KEY_ID;
  }
}
