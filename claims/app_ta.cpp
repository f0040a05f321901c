#include "claims/app_ta.h"

#include <string.h>

#include "base/alloc.h"
#include "cbor/encode.h"
#include "claims/credentials.h"
#include "context/data_items.h"
#include "context/digest.h"
#include "context/options.h"
#include "context/result.h"

// The all-null row must stay last: kTARowCount subtracts it, so a real row placed there would
// never be queried.
const CredLabel CRED_LABEL_TABLE[] = {
    {CRED_KEY_NAME, "Name", CRED_LABEL_ENC_TEXT, CRED_NAME_BUF_SIZE},
    {CRED_KEY_UUID, "UUID", CRED_LABEL_ENC_BYTES, CRED_UUID_SIZE},
    {CRED_KEY_DID, "DID", CRED_LABEL_ENC_BYTES, CRED_DID_SIZE},
    {nullptr, nullptr, 0, 0},
};

namespace {

bool IsCertRow(const CredLabel *row) {
  const size_t n = strlen(CRED_LABEL_CERT);
  return strlen(row->label) == n && memcmp(row->label, CRED_LABEL_CERT, n) == 0;
}

// The TA claim's rows as the credentials object answered them. Each row is
// asked once: the size pass and the writing pass must encode the same rows,
// or an answer that changes in between (a query failing only once, a row
// buffer not allocated the second time) overruns the measured buffer.
constexpr size_t kTARowCount = sizeof CRED_LABEL_TABLE / sizeof CRED_LABEL_TABLE[0] - 1;

// The row owns value, a _lumiot_malloc buffer, until FreeTARows; label only points into
// CRED_LABEL_TABLE.
struct TARow {
  const CredLabel *label;
  uint8_t *value;  // nullptr: the row is left out
  size_t len;
};

void GatherTARows(uint64_t options, VaelObject credentials, TARow rows[kTARowCount]) {
  for (size_t i = 0; i < kTARowCount; i++) {
    const CredLabel *row = &CRED_LABEL_TABLE[i];
    // Set before any continue, so the later walks over all rows never meet an uninitialised
    // pointer.
    rows[i] = TARow{row, nullptr, 0};
    if ((options & LUMIO_OPT_APP_CERT) == 0 && IsCertRow(row)) continue;
    // The allocator takes a 32-bit size. Without this test a bufSize of 2^32 + 16 would allocate
    // 16 bytes while the memset below cleared the full size.
    if (row->bufSize > UINT32_MAX) continue;
    uint8_t *value = static_cast<uint8_t *>(_lumiot_malloc(static_cast<uint32_t>(row->bufSize)));
    if (value == nullptr) continue;  // only this row is lost
    // Bytes the object reports but does not write are zeros, never what the
    // heap held before.
    memset(value, 0, static_cast<size_t>(row->bufSize));
    UsefulBuf answer = {value, static_cast<size_t>(row->bufSize)};
    // A credentials object reporting more than it was offered is not
    // answering this row: its length would point past the buffer.
    if (GetInvokerCredValue(options & LUMIO_OPT_SIMULATED, credentials, row->key, &answer) ==
            LUMIO_OK &&
        answer.len <= row->bufSize) {
      // An answer of length 0 still stores a non-null pointer, so the row is encoded as an empty
      // string and not left out.
      rows[i].value = value;
      rows[i].len = answer.len;
    } else {
      _lumiot_free(value);
    }
  }
}

void FreeTARows(TARow rows[kTARowCount]) {
  for (size_t i = 0; i < kTARowCount; i++) {
    _lumiot_free(rows[i].value);
    rows[i].value = nullptr;
  }
}

void EncodeTAClaim(UCBOREncodeCtx *enc, const TARow rows[kTARowCount]) {
  UCBOREncode_OpenMap_3(enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, UCBOR_NO_WRAP);
  for (size_t i = 0; i < kTARowCount; i++) {
    const TARow &r = rows[i];
    if (r.value == nullptr) continue;
    if (r.label->encoding == CRED_LABEL_ENC_TEXT) {
      UCBOREncode_AddText_3(enc, r.label->label, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG,
                            reinterpret_cast<const char *>(r.value), r.len);
    } else if (r.label->encoding == CRED_LABEL_ENC_BYTES) {
      UCBOREncode_AddBytes_3(enc, r.label->label, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, r.value, r.len);
    }
  }
  UCBOREncode_CloseArray(enc);
}

}  // namespace

uint32_t AddAndroidInfo(DIList *list, uint64_t options, const InvokerCreds *creds) {
  const bool hasCert = creds->cert.ptr != nullptr && creds->cert.len != 0;
  uint8_t hash[SHA256_DIGEST_LEN];
  UsefulBuf digest = {hash, sizeof hash};
  if (hasCert) {
    uint32_t rc = SHA256HashUsefulBuf(creds->cert.ptr, creds->cert.len, &digest);
    if (rc != LUMIO_OK) return rc;
  }
  const bool withCert = hasCert && (options & LUMIO_OPT_APP_CERT) != 0;

  const uint64_t size = static_cast<uint64_t>(creds->name.len) +
                        (withCert ? static_cast<uint64_t>(creds->cert.len) : 0) +
                        (hasCert ? SHA256_DIGEST_LEN : 0) + ANDROID_APP_FIXED_SIZE;
  if (size > UINT32_MAX) return LUMIO_ERR_BUFFER_TOO_SMALL;
  uint8_t *buf = static_cast<uint8_t *>(_lumiot_malloc(static_cast<uint32_t>(size)));
  if (buf == nullptr) return LUMIO_ERR_NO_MEMORY;

  UCBOREncodeCtx enc;
  UCBOREncode_Init(&enc, buf, static_cast<size_t>(size));
  UCBOREncode_OpenMap_3(&enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, UCBOR_NO_WRAP);
  UCBOREncode_AddUInt64_3(&enc, "UID", UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, creds->uid);
  UCBOREncode_AddText_3(&enc, "Name", UCBOR_NO_INT_LABEL, UCBOR_NO_TAG,
                        reinterpret_cast<const char *>(creds->name.ptr), creds->name.len);
  UCBOREncode_AddUInt64_3(&enc, "Flags", UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, creds->flags);
  if (hasCert) {
    UCBOREncode_AddBytes_3(&enc, "CertHash", UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, digest.ptr,
                           digest.len);
  }
  if (withCert) {
    UCBOREncode_AddBytes_3(&enc, "Cert", UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, creds->cert.ptr,
                           creds->cert.len);
  }
  UCBOREncode_CloseArray(&enc);
  UCBOREncoded claim;
  uint32_t rc = UCBOREncode_Finish2(&enc, &claim);
  if (rc != UCBOR_SUCCESS) {
    rc = CBORErr2LumioErr(rc);
  } else {
    rc = DIList_AddData(list, DI_GROUP_TA, DI_TYPE_LABELLED_RAW, ANDROID_APP_CLAIM_LABEL,
                        claim.bytes.ptr, claim.bytes.len, 0, claim.items);
  }
  _lumiot_free(buf);
  return rc;
}

uint32_t AddTAInfo(DIList *list, uint64_t options, VaelInvokeFn credInvoke, void *credContext) {
  const VaelObject credentials = {credInvoke, credContext};
  TARow rows[kTARowCount];
  GatherTARows(options, credentials, rows);

  UCBOREncodeCtx enc;
  UCBOREncode_Init(&enc, nullptr, USEFUL_BUF_SIZE_ONLY_CAPACITY);
  EncodeTAClaim(&enc, rows);
  size_t size = 0;
  uint32_t rc = UCBOREncode_Finish(&enc, &size);
  if (rc != UCBOR_SUCCESS) {
    FreeTARows(rows);
    return CBORErr2LumioErr(rc);
  }

  // The cast loses nothing, because the encoder refuses capacities above 0xFFFFFFFF and so cannot
  // measure more than that.
  uint8_t *buf = static_cast<uint8_t *>(_lumiot_malloc(static_cast<uint32_t>(size)));
  if (buf == nullptr) {
    FreeTARows(rows);
    return LUMIO_ERR_NO_MEMORY;
  }
  UCBOREncode_Init(&enc, buf, size);
  EncodeTAClaim(&enc, rows);
  // The values are in buf by now; freeing the rows any earlier would make the second pass skip
  // them and differ from the measured size.
  FreeTARows(rows);
  UCBOREncoded claim;
  rc = UCBOREncode_Finish2(&enc, &claim);
  if (rc != UCBOR_SUCCESS) {
    rc = CBORErr2LumioErr(rc);
  } else {
    rc = DIList_AddData(list, DI_GROUP_TA, DI_TYPE_LABELLED_RAW, TA_CLAIM_LABEL, claim.bytes.ptr,
                        claim.bytes.len, 0, claim.items);
  }
  _lumiot_free(buf);
  return rc;
}
