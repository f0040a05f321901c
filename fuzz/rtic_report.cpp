// Fuzz target: the runtime-integrity service's report as the TA reads it.
// The emulated service answers with the input's bytes (and, if asked, a size
// of its own choosing); AddRTIC then builds the "RTIC" claim and group 3 is
// encoded. Checks: the result is 0 or out of memory; a claim that is there
// is the report unchanged after its label, one well-formed CBOR item, so
// nothing after it in the group can be re-framed by the service; no claim
// leaves group 3 absent; nothing outlives the list.
//
// Input: byte 0 bit 0 = the 10240-byte report buffer (options bit 31),
// bit 1 = a reported size in bytes 1-2 (little-endian); then the report.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "base/alloc.h"
#include "cbor/encode.h"
#include "claims/time_rtic.h"
#include "context/data_items.h"
#include "context/options.h"
#include "context/result.h"
#include "platform/host/control/control.h"
#include "platform/host/peers/rtic.h"

namespace {

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr uint8_t kMapOfOne = 0xA1;
constexpr uint8_t kRticLabel[] = {0x64, 'R', 'T', 'I', 'C'};

constexpr uint8_t kBreak = 0xFF;

// RFC 8949 well-formedness of one item (section 3: the reserved additional
// information 28-30 and two-byte simple values below 32 excluded; section
// 3.2: indefinite lengths), on its own, not through the decoder under test.
bool SkipItem(const uint8_t *&p, const uint8_t *end);

// After an indefinite-length head (RFC 8949 section 3.2): chunks that are
// definite strings of the same major type, or items (in pairs for a map),
// up to the break.
bool SkipIndefinite(uint8_t major, const uint8_t *&p, const uint8_t *end) {
  for (uint64_t n = 0;; n++) {
    if (p == end) return false;
    if (*p == kBreak) {
      p++;
      return major != 5 || n % 2 == 0;
    }
    if ((major == 2 || major == 3) && ((*p >> 5) != major || (*p & 0x1F) == 31)) return false;
    if (!SkipItem(p, end)) return false;
  }
}

bool SkipItem(const uint8_t *&p, const uint8_t *end) {
  for (;;) {  // tags in a row, then their content
    if (p == end) return false;
    const uint8_t major = *p >> 5, ai = *p & 0x1F;
    p++;
    uint64_t arg = ai;
    if (ai == 31) {  // strings, arrays and maps only; a break stands only inside one
      if (major < 2 || major > 5) return false;
      return SkipIndefinite(major, p, end);
    }
    if (ai >= 28) return false;
    if (ai >= 24) {
      const size_t n = size_t{1} << (ai - 24);
      if (static_cast<size_t>(end - p) < n) return false;
      arg = 0;
      for (size_t i = 0; i < n; i++) arg = arg << 8 | *p++;
    }
    switch (major) {
      case 0:
      case 1:
        return true;
      case 2:
      case 3:
        if (arg > static_cast<uint64_t>(end - p)) return false;
        p += arg;
        return true;
      case 4:
      case 5: {
        // every member takes at least one byte
        if (arg > static_cast<uint64_t>(end - p)) return false;
        const uint64_t members = major == 5 ? 2 * arg : arg;
        for (uint64_t i = 0; i < members; i++)
          if (!SkipItem(p, end)) return false;
        return true;
      }
      case 6:
        continue;
      default:
        return !(ai == 24 && arg < 32);
    }
  }
}

bool OneWellFormedItem(const uint8_t *p, size_t n) {
  const uint8_t *end = p + n;
  return SkipItem(p, end) && p == end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    host::logs().set_capture(false);
    ready = true;
  }
  if (size == 0) return 0;
  const bool large = (data[0] & 1) != 0, lies = (data[0] & 2) != 0;
  size_t skip = 1;
  host::RticConfig cfg;
  cfg.report_from_request = false;
  if (lies) {
    if (size < 3) return 0;
    cfg.reported_size = static_cast<uint64_t>(data[1] | data[2] << 8);
    skip = 3;
  }
  cfg.report.assign(data + skip, data + size);
  host::install_rtic(cfg);
  const size_t heapBefore = host::heap().current();

  DIList list{nullptr, nullptr};
  const uint64_t options = large ? LUMIO_OPT_MINIMAL : 0;
  const uint32_t rc = AddRTIC(&list, options);
  Require(rc == LUMIO_OK || rc == LUMIO_ERR_NO_MEMORY);

  UCBOREncoded e{};
  const uint32_t enc = DIList_EncodeGroupAlloc(&list, DI_GROUP_TA, &e);
  Require(enc == LUMIO_OK || enc == LUMIO_ERR_NO_MEMORY);
  if (enc == LUMIO_OK && list.first != nullptr) {
    // One claim: {"RTIC": report}, the report byte for byte.
    const size_t prefix = 1 + sizeof kRticLabel;
    Require(e.bytes.len > prefix && e.bytes.ptr[0] == kMapOfOne &&
            memcmp(e.bytes.ptr + 1, kRticLabel, sizeof kRticLabel) == 0);
    const uint8_t *value = e.bytes.ptr + prefix;
    const size_t valueLen = e.bytes.len - prefix;
    const size_t capacity = large ? RTIC_LARGE_REPORT_BUF_SIZE : RTIC_REPORT_BUF_SIZE;
    Require(valueLen <= capacity);
    const size_t written = cfg.report.size() < valueLen ? cfg.report.size() : valueLen;
    Require(written == 0 || memcmp(value, cfg.report.data(), written) == 0);
    for (size_t i = written; i < valueLen; i++) Require(value[i] == 0);  // claimed, not written
    Require(OneWellFormedItem(value, valueLen));
  } else if (enc == LUMIO_OK) {
    Require(e.bytes.ptr == nullptr && e.bytes.len == 0);  // an absent group
  }
  DIList_FreeEncoded(&e);
  DIList_Free(&list);
  Require(host::heap().current() == heapBefore);
  return 0;
}
