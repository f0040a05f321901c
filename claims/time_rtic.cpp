#include "claims/time_rtic.h"

#include <string.h>

#include "base/alloc.h"
#include "cbor/decode.h"
#include "cbor/encode.h"
#include "context/data_items.h"
#include "context/options.h"
#include "context/result.h"
#include "context/trusted_time.h"
#include "platform/invoke.h"
#include "platform/log.h"
#include "platform/services.h"

namespace {

constexpr uint64_t EPOCH_DATE_TAG = 1;
constexpr uint16_t RTIC_REPORT_ITEMS = 1;
constexpr int RTIC_OPEN_ATTEMPTS = 2;

// {"integrity": false, "type": "recent", "time": 1(1477263730), "diag": "0xA1eC5001",
//  "telemetry": {"Shoe Size": 12, "IQ": 4294967295,
//                "WhaleSharkPatternVector": h'66670056AABB0101'}}
const uint8_t SIM_REPORT_LARGE[] = {
    0xa5, 0x69, 'i',  'n',  't',  'e',  'g',  'r',  'i',  't',  'y',  0xf4, 0x64, 't',  'y',
    'p',  'e',  0x66, 'r',  'e',  'c',  'e',  'n',  't',  0x64, 't',  'i',  'm',  'e',  0xc1,
    0x1a, 0x58, 0x0d, 0x41, 0x72, 0x64, 'd',  'i',  'a',  'g',  0x6a, '0',  'x',  'A',  '1',
    'e',  'C',  '5',  '0',  '0',  '1',  0x69, 't',  'e',  'l',  'e',  'm',  'e',  't',  'r',
    'y',  0xa3, 0x69, 'S',  'h',  'o',  'e',  ' ',  'S',  'i',  'z',  'e',  0x0c, 0x62, 'I',
    'Q',  0x1a, 0xff, 0xff, 0xff, 0xff, 0x77, 'W',  'h',  'a',  'l',  'e',  'S',  'h',  'a',
    'r',  'k',  'P',  'a',  't',  't',  'e',  'r',  'n',  'V',  'e',  'c',  't',  'o',  'r',
    0x48, 0x66, 0x67, 0x00, 0x56, 0xaa, 0xbb, 0x01, 0x01,
};
static_assert(sizeof SIM_REPORT_LARGE == 114, "large simulated report");

// {"integrity": false, "type": "recent", "time": 1(1477263730), "diag": "0xA1eC5001"}
const uint8_t SIM_REPORT_REQUESTED[] = {
    0xa4, 0x69, 'i', 'n', 't', 'e', 'g',  'r',  'i', 't', 'y', 0xf4, 0x64, 't',  'y',  'p',  'e',
    0x66, 'r',  'e', 'c', 'e', 'n', 't',  0x64, 't', 'i', 'm', 'e',  0xc1, 0x1a, 0x58, 0x0d, 0x41,
    0x72, 0x64, 'd', 'i', 'a', 'g', 0x6a, '0',  'x', 'A', '1', 'e',  'C',  '5',  '0',  '0',  '1',
};
static_assert(sizeof SIM_REPORT_REQUESTED == 51, "simulated report, bit 3 set");

// {"integrity": false, "type": "recent", "time": 1(1477286297), "diag": "0xA1eC5002"}
const uint8_t SIM_REPORT_DEFAULT[] = {
    0xa4, 0x69, 'i', 'n', 't', 'e', 'g',  'r',  'i', 't', 'y', 0xf4, 0x64, 't',  'y',  'p',  'e',
    0x66, 'r',  'e', 'c', 'e', 'n', 't',  0x64, 't', 'i', 'm', 'e',  0xc1, 0x1a, 0x58, 0x0d, 0x99,
    0x99, 0x64, 'd', 'i', 'a', 'g', 0x6a, '0',  'x', 'A', '1', 'e',  'C',  '5',  '0',  '0',  '2',
};
static_assert(sizeof SIM_REPORT_DEFAULT == 51, "simulated report, bit 3 clear");

}  // namespace

// Clearing comes before setting because bit 5 is in both masks and would otherwise be lost.
// Options 0x00FC0068 are cut to 0x08 and become 0x28.
uint64_t RTIC_RequestWord(uint64_t options) {
  return (options & ~RTIC_REQUEST_CLEAR_MASK) | RTIC_REQUEST_SET_BITS;
}

// The result points to static constant data, so a caller must neither free it nor write to it.
const uint8_t *RTIC_SimulatedReport(uint64_t options, size_t *length) {
  const uint8_t *report = SIM_REPORT_DEFAULT;
  size_t len = sizeof SIM_REPORT_DEFAULT;
  // Tested first, so this bit wins when both are set; it selects the 114-byte sample instead of a
  // 51-byte one.
  if ((options & LUMIO_OPT_MINIMAL) != 0) {
    report = SIM_REPORT_LARGE;
    len = sizeof SIM_REPORT_LARGE;
  } else if ((options & LUMIO_OPT_RTIC_REQUEST) != 0) {
    report = SIM_REPORT_REQUESTED;
    len = sizeof SIM_REPORT_REQUESTED;
  }
  *length = len;
  return report;
}

uint32_t AddTime(DIList *list, uint64_t options) {
  uint64_t t = SIMULATED_TIME;
  if ((options & LUMIO_OPT_SIMULATED) == 0) {
    GetTime(&t);
    if (t == 0) return LUMIO_OK;  // no trusted time yet: no claim
  }

  // The simulated time fits in 32 bits, so its entry takes 5 bytes for the label, 1 for the tag
  // and 5 for the integer: 11 of the 20.
  uint8_t area[TIME_ENTRY_BUF_SIZE];
  UCBOREncodeCtx enc;
  UCBOREncode_Init(&enc, area, sizeof area);
  // The label is encoded here as an item of its own, directly before its value, which is why the
  // append below passes a null label with the raw type.
  UCBOREncode_AddText_3(&enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG,
                        TIME_CLAIM_LABEL, strlen(TIME_CLAIM_LABEL));
  UCBOREncode_AddUInt64_3(&enc, UCBOR_NO_TEXT_LABEL, UCBOR_NO_INT_LABEL, EPOCH_DATE_TAG, t);
  UCBOREncoded entry;
  uint32_t rc = UCBOREncode_Finish2(&enc, &entry);
  if (rc != UCBOR_SUCCESS) return CBORErr2LumioErr(rc);

  return DIList_AddData(list, DI_GROUP_CLIENT, DI_TYPE_RAW, nullptr, entry.bytes.ptr,
                        entry.bytes.len, 0, entry.items);
}

size_t GetRealRTICData(uint64_t options, UsefulBuf report) {
  VaelObject rtic = {nullptr, nullptr};
  int rc = vael_open(RTIC_SERVICE_ID, &rtic);
  // With two attempts in all, a failed first open is retried once.
  for (int attempt = 1; rc != 0 && attempt < RTIC_OPEN_ATTEMPTS; attempt++) {
    LT_LOG("vael_open error, nReturn = %d", rc);
    rc = vael_open(RTIC_SERVICE_ID, &rtic);
  }
  if (rc != 0) {
    LT_LOG("vael_open - CDH_RTIC_UID - error, uid = %d, nReturn = %d",
           static_cast<int>(RTIC_SERVICE_ID), rc);
    return 0;
  }

  uint64_t request = RTIC_RequestWord(options);
  VaelArg args[2];
  args[0].b = VaelBuf{&request, sizeof request};
  // The size goes in as the buffer's capacity; after the call the same field is read as the
  // report's length.
  args[1].b = VaelBuf{report.ptr, report.len};
  int32_t status = VaelObject_Invoke(rtic, RTIC_OP_REPORT, args, VaelCounts(1, 1));
  // Released before the status is examined, so that a refused request gives the object back too.
  VaelObject_Invoke(rtic, VAEL_OP_RELEASE, nullptr, 0);
  if (status != 0) return 0;
  // Never more bytes than the buffer holds: a service claiming more is
  // refused outright.
  if (args[1].b.size > report.len) {
    LT_LOG("report of %llu bytes exceeds the %llu-byte buffer",
           static_cast<unsigned long long>(args[1].b.size),
           static_cast<unsigned long long>(report.len));
    return 0;
  }
  return static_cast<size_t>(args[1].b.size);
}

uint32_t AddRTIC(DIList *list, uint64_t options) {
  uint8_t small[RTIC_REPORT_BUF_SIZE];
  UsefulBuf report = {small, sizeof small};
  uint8_t *heap = nullptr;
  // This option needs the larger buffer, 10240 bytes instead of 1024, which is kept off the stack.
  // From here on, report describes whichever buffer was chosen.
  if ((options & LUMIO_OPT_MINIMAL) != 0) {
    heap = static_cast<uint8_t *>(_lumiot_malloc(RTIC_LARGE_REPORT_BUF_SIZE));
    if (heap == nullptr) return LUMIO_ERR_NO_MEMORY;
    report = UsefulBuf{heap, RTIC_LARGE_REPORT_BUF_SIZE};
  }
  // Bytes the service reports but does not write go into the token: zeros,
  // never what the heap held before.
  memset(report.ptr, 0, report.len);

  size_t len = 0;
  if ((options & LUMIO_OPT_SIMULATED) != 0) {
    size_t sampleLen = 0;
    const uint8_t *sample = RTIC_SimulatedReport(options, &sampleLen);
    // If the copy fails, len stays 0 and the simulated token goes without the claim, as with an
    // absent report.
    if (UsefulBuf_Copy(&report, sample, sampleLen) == USEFUL_BUF_OK) len = report.len;
  } else {
    len = GetRealRTICData(options, report);
  }

  // The report goes into group 3 as one item: anything else (two items, a
  // truncated one, bytes after it) would shift every claim after it.
  if (len != 0) {
    const uint32_t check = UCBORDecode_CheckItems(report.ptr, len, RTIC_REPORT_ITEMS);
    if (check != UCBOR_SUCCESS) {
      LT_LOG("report of %llu bytes is not one CBOR item (error %u); no RTIC claim",
             static_cast<unsigned long long>(len), check);
      len = 0;
    }
  }

  uint32_t rc = LUMIO_OK;
  if (len != 0) {
    // Here the label travels beside the bytes, unlike in the time entry. The item count can be a
    // constant because the check above has just confirmed it.
    rc = DIList_AddData(list, DI_GROUP_TA, DI_TYPE_LABELLED_RAW, RTIC_CLAIM_LABEL, report.ptr, len,
                        0, RTIC_REPORT_ITEMS);
  }
  if (heap != nullptr) _lumiot_free(heap);
  return rc;
}
