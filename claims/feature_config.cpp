#include "claims/feature_config.h"

#include <string.h>

#include "base/alloc.h"
#include "base/byte_order.h"
#include "cbor/decode.h"
#include "cbor/encode.h"
#include "context/data_items.h"
#include "context/result.h"
#include "platform/config.h"
#include "platform/fuse.h"
#include "platform/log.h"

// The table is a build setting: LT_FEATURE_TABLE names a file of rows, in the
// format of claims/feature_table.inc (the default, which has none).
//
// Blown test: each mask is read against its own word of the 64-bit fuse row,
// firstMask against the first word (bits 0..31) and secondMask against the
// second word (bits 32..63); any set bit under either mask means blown. A
// table's masks are written for this reading.
#ifndef LT_FEATURE_TABLE
#define LT_FEATURE_TABLE "claims/feature_table.inc"
#endif

// The header's extern declaration gives this const array external linkage. The end marker keeps
// the array valid when the included table has no rows, since C++ has no zero-length arrays.
const FeatureConfig FEATURE_CONFIGS[] = {
#include LT_FEATURE_TABLE
    {nullptr, 0, 0, 0},  // end marker, not a row
};
// Leaves out the end marker: a table without rows gives 1 - 1 = 0, which the functions below test
// for.
const uint64_t NUM_FEATURE_CONFIGS = sizeof FEATURE_CONFIGS / sizeof FEATURE_CONFIGS[0] - 1;
// The mask is 32 bits wide and the largest shift is the row count minus 1, so 32 rows need a shift
// of 31; a 33rd would make it undefined.
static_assert(sizeof FEATURE_CONFIGS / sizeof FEATURE_CONFIGS[0] - 1 <= FEATURE_CONFIGS_MAX,
              "one bit of \"fuses\" per row");

namespace {

constexpr uint32_t CFG_FLAGS_NONE = 0;
constexpr uint32_t FUSE_READ_FLAGS = 0;

uint32_t ReadLE32(const uint8_t *p) {
  return static_cast<uint32_t>(LoadLE(p, 4));
}

// Folds only the ASCII capitals, independent of locale: 'A' (65) becomes 'a' (97), while '_' comes
// back unchanged.
uint8_t AsciiLower(uint8_t c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c - 'A' + 'a') : c;
}

// Per-row state of one collection.
struct RowState {
  // Both fields are set in the first pass and reused in the second. The disabled field is worked
  // out only for a blown row and otherwise stays 0.
  uint8_t blown;
  uint8_t disabled;
};

// One encoding pass; the first also reads the fuses and fills state and mask.
void EncodeFeatureClaim(UCBOREncodeCtx *enc, bool firstPass, RowState *state, uint32_t *mask,
                        char *const *names, uint64_t count) {
  // Both passes must make the same encoder calls with the same values, because the second pass
  // writes into a buffer of exactly the size the first computed. Hence it takes state and mask as
  // recorded and reads no fuse again.
  UCBOREncode_OpenMap_3(enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, UCBOR_NO_WRAP);
  UCBOREncode_OpenMap_3(enc, "features", UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, UCBOR_NO_WRAP);
  for (uint64_t i = 0; i < NUM_FEATURE_CONFIGS; i++) {
    const FeatureConfig *row = &FEATURE_CONFIGS[i];
    if (firstPass) {
      state[i].blown = static_cast<uint8_t>(is_fuse_blown(row));
      if (state[i].blown != 0) {
        state[i].disabled = static_cast<uint8_t>(is_feature_force_disabled(row, names, count));
        // The first row takes the highest bit in use and the last row bit 0. With 3 rows, of which
        // rows 0 and 2 are on, the mask is 4 | 1 = 5.
        if (state[i].disabled == 0) *mask |= 1u << (NUM_FEATURE_CONFIGS - 1 - i);
      }
    }
    // Rows that are not blown are left out, so a 0 in the map means fused on but disabled by the
    // OEM.
    if (state[i].blown != 0) {
      UCBOREncode_AddUInt64_3(enc, row->name, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG,
                              state[i].disabled == 0 ? 1u : 0u);
    }
  }
  UCBOREncode_CloseArray(enc);
  // Must come after the loop: the first pass is still collecting mask bits until then, and the
  // encoded length of a CBOR integer depends on its value, so the measured size would be wrong.
  UCBOREncode_AddUInt64_3(enc, "fuses", UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, *mask);
  UCBOREncode_CloseArray(enc);
}

}  // namespace

uint32_t read_property(const char *name, uint32_t selector, uint32_t expectedType, uint32_t size,
                       uint8_t **out) {
  *out = nullptr;
  // Keeps the sum below from wrapping in 32 bits, which would give a far too small buffer.
  if (size > UINT32_MAX - VAEL_CFG_HEADER_SIZE) {
    LT_LOG("allocation for %u bytes failed", size);
    return LUMIO_ERR_NO_MEMORY;
  }
  const uint32_t total = size + VAEL_CFG_HEADER_SIZE;
  uint8_t *value = static_cast<uint8_t *>(_lumiot_malloc(total));
  if (value == nullptr) {
    LT_LOG("allocation for %u bytes failed", total);
    return LUMIO_ERR_NO_MEMORY;
  }
  // Whatever the platform does not write reads as zeros.
  memset(value, 0, total);
  uint32_t written = 0;
  int rc = vael_cfg_getpropval(name, selector, CFG_FLAGS_NONE, value, total, &written);
  if (rc != 0) {
    LT_LOG("prop %s failed (%d)", name, rc);
    _lumiot_free(value);
    return FEATURE_ERR_PROPERTY;
  }
  const uint32_t type = ReadLE32(value + VAEL_CFG_TYPE_OFFSET);
  if (type != expectedType) {
    LT_LOG("prop %s data-type mismatch (%lu != %lu)", name, static_cast<unsigned long>(type),
           static_cast<unsigned long>(expectedType));
    _lumiot_free(value);
    return FEATURE_ERR_PROPERTY;
  }
  // Readers trust the header's data length, so it must lie inside the buffer,
  // and inside what the platform wrote of it.
  const uint32_t length = ReadLE32(value + VAEL_CFG_LENGTH_OFFSET);
  if (length > size) {
    LT_LOG("prop %s data length %u exceeds %u", name, length, size);
    _lumiot_free(value);
    return FEATURE_ERR_PROPERTY;
  }
  // The order of these tests matters: the unsigned subtraction runs only once written is known to
  // cover the header, so it cannot wrap. With size 100 the total is 108; if 28 bytes were written,
  // a data length of 20 passes and 21 is refused.
  if (written > total || written < VAEL_CFG_HEADER_SIZE ||
      length > written - VAEL_CFG_HEADER_SIZE) {
    LT_LOG("prop %s data length %u beyond the %u bytes written", name, length, written);
    _lumiot_free(value);
    return FEATURE_ERR_PROPERTY;
  }
  *out = value;
  return LUMIO_OK;
}

uint32_t get_force_disabled_config(uint8_t **out) {
  *out = nullptr;
  if (NUM_FEATURE_CONFIGS == 0) return LUMIO_OK;
  const uint32_t size =
      static_cast<uint32_t>(NUM_FEATURE_CONFIGS * FEATURE_NAME_MAX + FEATURE_NAME_MAX);
  return read_property(FEATURE_DISABLE_PROPERTY, FEATURE_DISABLE_PROPERTY_SELECTOR,
                       FEATURE_DISABLE_PROPERTY_TYPE, size, out);
}

void free_force_disabled_features(char ***names, uint64_t *count) {
  if (*names != nullptr) {
    for (uint64_t i = 0; i < *count; i++)
      if ((*names)[i] != nullptr) _lumiot_free((*names)[i]);
    _lumiot_free(*names);
  }
  *names = nullptr;
  *count = 0;
}

uint32_t get_force_disabled_features(char ***names, uint64_t *count) {
  *names = nullptr;
  *count = 0;
  uint8_t *value = nullptr;
  uint32_t rc = get_force_disabled_config(&value);
  if (rc != LUMIO_OK) return rc;
  if (value == nullptr) return LUMIO_OK;

  const uint32_t length = ReadLE32(value + VAEL_CFG_LENGTH_OFFSET);
  UCBORDecodeCtx dec;
  UCBORDecode_Init(&dec, value + VAEL_CFG_HEADER_SIZE, length, UCBOR_DECODE_MODE_NORMAL);
  UCBORDecodedItem item;
  if (UCBORDecode_GetNext(&dec, &item) != UCBOR_SUCCESS) {
    LT_LOG("Invalid CBOR");
    rc = FEATURE_ERR_PROPERTY;
  } else if (item.type != UCBOR_TYPE_ARRAY) {
    LT_LOG("Unexpected CBOR element");
    rc = FEATURE_ERR_PROPERTY;
  }

  const uint16_t elements = rc == LUMIO_OK ? item.value.count : 0;
  if (elements != 0) {
    const size_t bytes = static_cast<size_t>(elements) * sizeof(char *);
    *names = static_cast<char **>(_lumiot_malloc(static_cast<uint32_t>(bytes)));
    if (*names == nullptr) {
      LT_LOG("out of memory allocating %lu bytes", static_cast<unsigned long>(bytes));
      rc = LUMIO_ERR_NO_MEMORY;
    } else {
      memset(*names, 0, bytes);
      *count = elements;
    }
  }

  // Only the array's own elements are read; a skipped name leaves its slot
  // to the next element, so the last slots may stay empty.
  // A list not read to its end could hide a name after the point where
  // reading stopped: it is unreadable, as a whole.
  uint64_t slot = 0;
  for (uint16_t e = 0; rc == LUMIO_OK && e < elements && slot < *count; e++) {
    if (UCBORDecode_GetNext(&dec, &item) != UCBOR_SUCCESS) {
      LT_LOG("Invalid CBOR at %d", static_cast<int>(e));
      rc = FEATURE_ERR_PROPERTY;
      break;
    }
    if (item.type != UCBOR_TYPE_BYTES && item.type != UCBOR_TYPE_TEXT) {
      LT_LOG("unexpected CBOR type %d at %d", static_cast<int>(item.type), static_cast<int>(e));
      rc = FEATURE_ERR_PROPERTY;
      break;
    }
    const UsefulBuf s = item.value.string;
    if (s.len >= FEATURE_NAME_MAX) {
      LT_LOG("FID name len is more than expected");
      continue;
    }
    char *copy = static_cast<char *>(_lumiot_malloc(static_cast<uint32_t>(s.len + 1)));
    if (copy == nullptr) {
      LT_LOG("FID : out of memory allocating %lu bytes", static_cast<unsigned long>(s.len + 1));
      rc = LUMIO_ERR_NO_MEMORY;
      break;
    }
    if (s.len != 0) memcpy(copy, s.ptr, s.len);
    copy[s.len] = '\0';
    (*names)[slot++] = copy;
  }

  if (rc != LUMIO_OK) free_force_disabled_features(names, count);
  _lumiot_free(value);
  return rc;
}

uint32_t is_fuse_blown(const FeatureConfig *row) {
  VaelFuseRow value = {0, 0};
  uint32_t status = 0;
  int rc = vael_fuse_read(row->fuseRow, FUSE_READ_FLAGS, &value, &status);
  // The return code and the status word can each report a failure; either one makes the row count
  // as not blown.
  if (rc != 0 || status != 0) {
    LT_LOG("Failed %s, %d, %u; assuming not blown", row->name, rc, status);
    return 0;
  }
  return ((value.lsb & row->firstMask) != 0 || (value.msb & row->secondMask) != 0) ? 1 : 0;
}

uint32_t is_feature_force_disabled(const FeatureConfig *row, char *const *names, uint64_t count) {
  if (names == nullptr || count == 0) return 0;
  const size_t len = strlen(row->name);
  for (uint64_t i = 0; i < count; i++) {
    const char *n = names[i];
    if (n == nullptr || strlen(n) != len) continue;
    size_t k = 0;
    while (k < len &&
           AsciiLower(static_cast<uint8_t>(n[k])) == AsciiLower(static_cast<uint8_t>(row->name[k])))
      k++;
    if (k == len) return 1;
  }
  return 0;
}

uint32_t ProcessFeatureConfigReq(DIList *list) {
  if (NUM_FEATURE_CONFIGS == 0) return LUMIO_OK;

  const size_t stateBytes = static_cast<size_t>(NUM_FEATURE_CONFIGS) * sizeof(RowState);
  RowState *state = static_cast<RowState *>(_lumiot_malloc(static_cast<uint32_t>(stateBytes)));
  if (state == nullptr) {
    LT_LOG("malloc failed for %lu", static_cast<unsigned long>(stateBytes));
    return LUMIO_ERR_NO_MEMORY;
  }
  memset(state, 0, stateBytes);

  // Without the OEM's list no feature can be claimed as enabled: one it
  // switched off would be reported as on. The token goes without the claim;
  // out of memory is the token's failure, not a fact about the list.
  char **names = nullptr;
  uint64_t count = 0;
  const uint32_t listRc = get_force_disabled_features(&names, &count);
  if (listRc != LUMIO_OK) {
    LT_LOG("force-disable list unreadable (%u); no FeatureConfig claim", listRc);
    _lumiot_free(state);
    return listRc == LUMIO_ERR_NO_MEMORY ? LUMIO_ERR_NO_MEMORY : LUMIO_OK;
  }

  uint32_t mask = 0;
  uint8_t *buf = nullptr;
  uint32_t rc = LUMIO_OK;
  UCBOREncodeCtx enc;
  UCBOREncode_Init(&enc, nullptr, USEFUL_BUF_SIZE_ONLY_CAPACITY);
  EncodeFeatureClaim(&enc, true, state, &mask, names, count);
  size_t size = 0;
  uint32_t cborErr = UCBOREncode_Finish(&enc, &size);
  if (cborErr != UCBOR_SUCCESS) {
    LT_LOG("ucbor encode error %d", static_cast<int>(cborErr));
    rc = CBORErr2LumioErr(cborErr);
  } else if ((buf = static_cast<uint8_t *>(_lumiot_malloc(static_cast<uint32_t>(size)))) ==
             nullptr) {
    LT_LOG("malloc failed for %zu", size);
    rc = LUMIO_ERR_NO_MEMORY;
  } else {
    UCBOREncode_Init(&enc, buf, size);
    EncodeFeatureClaim(&enc, false, state, &mask, names, count);
    UCBOREncoded claim;
    cborErr = UCBOREncode_Finish2(&enc, &claim);
    if (cborErr != UCBOR_SUCCESS) {
      LT_LOG("ucbor encode error %d", static_cast<int>(cborErr));
      rc = CBORErr2LumioErr(cborErr);
    } else {
      rc = DIList_AddData(list, DI_GROUP_TA, DI_TYPE_LABELLED_RAW, FEATURE_CLAIM_LABEL,
                          claim.bytes.ptr, claim.bytes.len, 0, claim.items);
      if (rc != LUMIO_OK) LT_LOG("add to list failed %d", static_cast<int>(rc));
    }
  }

  if (buf != nullptr) _lumiot_free(buf);
  _lumiot_free(state);
  free_force_disabled_features(&names, &count);
  return rc;
}

uint32_t AddFeatureConfig(DIList *list) {
  return ProcessFeatureConfigReq(list);
}
