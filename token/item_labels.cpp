#include "token/item_labels.h"

#include <string.h>

#include "cbor/cbor_wire.h"
#include "cbor/decode.h"
#include "claims/app_ta.h"
#include "claims/feature_config.h"
#include "claims/time_rtic.h"
#include "context/data_items.h"
#include "location/location_claim.h"

namespace {

// The labels the collectors write, so that the two lists cannot drift apart.
const char *const kGroup1Labels[] = {TIME_CLAIM_LABEL};
const char *const kGroup3Labels[] = {RTIC_CLAIM_LABEL,    TLOC_CLAIM_LABEL, ANDROID_APP_CLAIM_LABEL,
                                     FEATURE_CLAIM_LABEL, TA_CLAIM_LABEL,   LICENSEE_SKID_LABEL,
                                     LICENSEE_KEY_LABEL};

bool IsTALabel(uint32_t group, const uint8_t *text, size_t len) {
  const char *const *labels = group == DI_GROUP_CLIENT ? kGroup1Labels : kGroup3Labels;
  const size_t n = group == DI_GROUP_CLIENT ? sizeof kGroup1Labels / sizeof kGroup1Labels[0]
                                            : sizeof kGroup3Labels / sizeof kGroup3Labels[0];
  for (size_t i = 0; i < n; i++) {
    if (strlen(labels[i]) == len && memcmp(labels[i], text, len) == 0) return true;
  }
  return false;
}

// Where the group map stands after the items already in the list: whether
// the next item is at its top level, and how many top-level items (keys and
// values alike) come before it.
struct MapPosition {
  uint32_t depth;
  uint64_t topItems;
};

// Top-level items one list item writes (its label included).
uint64_t ItemsWritten(const DataItem &item) {
  const uint64_t label = item.label != nullptr ? 1 : 0;
  switch (item.type) {
    case DI_TYPE_RAW:
      return item.count;
    case DI_TYPE_CLOSE_MAP:
    case DI_TYPE_CLOSE_ARRAY:
      return 0;
    case DI_TYPE_LABELLED_RAW:
      return label + (item.length != 0 ? 1 : 0);
    default:
      return label + 1;
  }
}

MapPosition PositionOf(const DIList *list, uint32_t group) {
  MapPosition at{0, 0};
  for (const DataItem *i = list->first; i != nullptr; i = i->next) {
    if (i->group != group) continue;
    if (at.depth == 0) at.topItems += ItemsWritten(*i);
    if (i->type == DI_TYPE_OPEN_MAP || i->type == DI_TYPE_OPEN_ARRAY) {
      at.depth++;
    } else if ((i->type == DI_TYPE_CLOSE_MAP || i->type == DI_TYPE_CLOSE_ARRAY) && at.depth > 0) {
      at.depth--;
    }
  }
  return at;
}

struct RawVisit {
  uint32_t group;
  uint64_t first;  // the map position of the raw data's first item
};

bool KeyIsNotTALabel(void *ctx, uint32_t index, const UCBORTopItem *item) {
  const auto *v = static_cast<const RawVisit *>(ctx);
  if ((v->first + index) % 2 != 0) return true;  // a value
  if (item->major != CBOR_MAJOR_TEXT || item->textLen > UCBOR_TOP_TEXT_CAP) return true;
  return !IsTALabel(v->group, item->text, item->textLen);
}

}  // namespace

bool ItemKeepsOffTALabels(const DIList *list, uint32_t group, uint32_t type, const char *label,
                          const uint8_t *data, uint64_t dataLen, uint32_t count) {
  if (group != DI_GROUP_CLIENT && group != DI_GROUP_TA) return true;
  const MapPosition at = PositionOf(list, group);
  if (at.depth != 0) return true;  // inside a container of the caller's own
  uint64_t next = at.topItems;
  if (label != nullptr) {
    if (next % 2 == 0 && IsTALabel(group, reinterpret_cast<const uint8_t *>(label), strlen(label)))
      return false;
    next++;
  }
  const bool key = next % 2 == 0;
  switch (type) {
    case DI_TYPE_TEXT:
      return !key || dataLen > SIZE_MAX || !IsTALabel(group, data, static_cast<size_t>(dataLen));
    case DI_TYPE_RAW:
    case DI_TYPE_LABELLED_RAW: {
      if (dataLen > SIZE_MAX) return false;
      RawVisit v{group, next};
      const uint32_t items = type == DI_TYPE_RAW ? count : (dataLen != 0 ? 1 : 0);
      return UCBORDecode_CheckItemsEach(data, static_cast<size_t>(dataLen), items, KeyIsNotTALabel,
                                        &v) == UCBOR_SUCCESS;
    }
    default:
      return true;  // integers, byte strings and containers are never text keys
  }
}
