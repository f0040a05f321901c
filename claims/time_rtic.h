// The time claim ("Time", group 1) and the runtime-integrity claim ("RTIC",
// group 3): facts of the moment the token is made.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "base/useful_buf.h"
#include "context/svc_ctx.h"

// The runtime-integrity service and its report operation.
constexpr uint32_t RTIC_SERVICE_ID = 70;  // "CDH_RTIC_UID"
constexpr uint32_t RTIC_OP_REPORT = 0;
// Report buffers: on the stack normally, from the heap for the large form.
constexpr uint32_t RTIC_REPORT_BUF_SIZE = 1024;
constexpr uint32_t RTIC_LARGE_REPORT_BUF_SIZE = 10240;
// Options bits the service must not see (5, 6, 18..23), and the bit it always sees.
constexpr uint64_t RTIC_REQUEST_CLEAR_MASK = 0x00FC0060ull;
constexpr uint64_t RTIC_REQUEST_SET_BITS = 0x20ull;

constexpr const char *TIME_CLAIM_LABEL = "Time";
constexpr const char *RTIC_CLAIM_LABEL = "RTIC";
// Simulated time: 2016-10-29 21:49:37 UTC.
constexpr uint64_t SIMULATED_TIME = 1477777777ull;
// The time entry: "Time" and a tagged integer, at most 5 + 1 + 9 bytes.
constexpr size_t TIME_ENTRY_BUF_SIZE = 20;

// The request word the service receives for an options word.
uint64_t RTIC_RequestWord(uint64_t options);

// Appends the pair "Time" -> 1(t) as raw CBOR to group 1; nothing while no
// trusted time is set. Simulated mode uses SIMULATED_TIME. Token result.
uint32_t AddTime(DIList *list, uint64_t options);

// Asks service 70 for its report into report (capacity report.len). Returns
// the report's length; 0 when there is none (service unavailable, refused,
// empty, or claiming more bytes than the buffer holds).
size_t GetRealRTICData(uint64_t options, UsefulBuf report);

// Appends the service's report, unchanged, as "RTIC" to group 3; nothing when
// there is no report, or when it is not exactly one complete CBOR item using
// every reported byte (logged). Simulated mode uses the fixed sample reports.
// Token result.
uint32_t AddRTIC(DIList *list, uint64_t options);

// The simulated report that options bits 31 and 3 choose, and its length.
const uint8_t *RTIC_SimulatedReport(uint64_t options, size_t *length);
