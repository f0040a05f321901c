// The OEM's force-disable property: whatever data the configuration service
// hands over must leave the collector with a sound list (names shorter than
// 50 bytes, NUL-terminated) or none, and a claim or a clean failure.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <cstring>

#include "claims/feature_config.h"
#include "context/data_items.h"
#include "context/result.h"
#include "platform/host/control/control.h"
#include "platform/host/peers/config_props.h"
#include "platform/host/services/fuse.h"

namespace {

// A head's argument (RFC 8949 section 3: in the head, or in the 1, 2, 4 or 8
// bytes after it); false when cut or reserved.
bool ReadHead(const uint8_t *&d, const uint8_t *end, uint8_t *major, uint64_t *arg) {
  if (d == end) return false;
  *major = *d >> 5;
  const uint8_t ai = *d++ & 0x1F;
  if (ai < 24) {
    *arg = ai;
    return true;
  }
  if (ai > 27) return false;
  const size_t len = size_t{1} << (ai - 24);
  if (static_cast<size_t>(end - d) < len) return false;
  *arg = 0;
  for (size_t i = 0; i < len; i++) *arg = *arg << 8 | *d++;
  return true;
}

// The element count an array announces behind any tags, read here on its
// own; 0 for anything else.
uint64_t AnnouncedElements(const uint8_t *d, size_t n) {
  const uint8_t *end = d + n;
  uint8_t major = 0;
  uint64_t arg = 0;
  while (ReadHead(d, end, &major, &arg))
    if (major != 6) return major == 4 ? arg : 0;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    host::logs().set_capture(false);
    host::FuseConfig fuses;
    for (uint64_t i = 0; i < NUM_FEATURE_CONFIGS; i++)
      fuses.rows[FEATURE_CONFIGS[i].fuseRow].value = ~0ull;
    host::install_fuses(fuses);
    ready = true;
  }
  host::ConfigProps props;
  host::ConfigProperty &prop = props.props[host::kForceDisableProperty];
  prop.type = host::kForceDisableType;
  prop.data.assign(data, data + size);
  host::install_config_props(props);
  const size_t heap = host::heap().current();

  char **names = nullptr;
  uint64_t count = 0;
  uint32_t rc = get_force_disabled_features(&names, &count);
  if (rc != 0 && (names != nullptr || count != 0)) std::abort();
  for (uint64_t i = 0; i < count; i++) {
    if (names[i] != nullptr && std::strlen(names[i]) >= FEATURE_NAME_MAX) std::abort();
  }
  // The list's slots follow the element count the array announces, read or
  // not; slots that take most of the heap may leave too little for the
  // claim itself, and a list that did not fit fails the claim with it.
  const uint64_t announced = AnnouncedElements(data, size);
  const bool starved =
      rc == LUMIO_ERR_NO_MEMORY ||
      (announced <= 0xFFFF && host::Heap::charge(static_cast<size_t>(announced) * sizeof(char *)) >
                                  host::heap().cap() / 2);
  free_force_disabled_features(&names, &count);

  DIList list{nullptr, nullptr};
  rc = AddFeatureConfig(&list);
  // The list's state never fails the claim, short of memory for it or for the list.
  if (rc != 0 && !(rc == LUMIO_ERR_NO_MEMORY && starved)) std::abort();
  if (rc != 0 && list.first != nullptr) std::abort();  // a failed claim appends nothing
  DIList_Free(&list);
  if (host::heap().current() != heap) std::abort();
  return 0;
}
