// Shared fixtures of the claim tests: item lists that free themselves,
// group encodings, the simulated samples and a host reset.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "cbor/encode.h"
#include "context/data_items.h"
#include "context/trusted_time.h"
#include "platform/host/control/control.h"
#include "platform/host/peers/config_props.h"
#include "platform/host/peers/rtic.h"
#include "platform/host/services/fuse.h"
#include "tests/support/bytes.h"
#include "tests/support/faults.h"

namespace lt_test {

// The simulated runtime-integrity reports (the default request, the one the
// options ask for, the large one of the minimal token) and TA claim.
inline constexpr const char *kSimReportDefault =
    "a469696e74656772697479f4647479706566726563656e746474696d65c11a580d999964646961676a3078413165"
    "4335303032";
inline constexpr const char *kSimReportRequested =
    "a469696e74656772697479f4647479706566726563656e746474696d65c11a580d417264646961676a3078413165"
    "4335303031";
inline constexpr const char *kSimReportLarge =
    "a569696e74656772697479f4647479706566726563656e746474696d65c11a580d417264646961676a3078413165"
    "43353030316974656c656d65747279a36953686f652053697a650c6249511affffffff775768616c65536861726b"
    "5061747465726e566563746f724866670056aabb0101";
// {"Name": "PretendTA", "UUID": 09 2A 4B ..., "DID": 03 24 45 ...}
inline constexpr const char *kSimTA =
    "a3644e616d656950726574656e645441645555494450092a4b6c8daecff01132537495b6d7f863444944582003"
    "24456687a8c9ea0b2c4d6e8fb0d1f21334557697b8d9fa1b3c5d7e9fc0e102";

// An item list that frees itself.
struct ItemList {
  DIList list{nullptr, nullptr};
  ~ItemList() { DIList_Free(&list); }
  DIList *operator&() { return &list; }
  size_t size() const {
    size_t n = 0;
    for (const DataItem *i = list.first; i != nullptr; i = i->next) n++;
    return n;
  }
  const DataItem *at(size_t k) const {
    const DataItem *i = list.first;
    while (i != nullptr && k-- > 0) i = i->next;
    return i;
  }
  // "group:label" of every item, in order ("1:" for an unlabelled item).
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const DataItem *i = list.first; i != nullptr; i = i->next)
      out.push_back(std::to_string(i->group) + ":" + (i->label ? i->label : ""));
    return out;
  }
};

inline Bytes ItemData(const DataItem *item) {
  if (item == nullptr || item->data == nullptr) return {};
  return Bytes(item->data, item->data + item->length);
}

// The group's CBOR map, as GetSize would encode it (empty for an absent group).
inline Bytes EncodeGroup(const DIList *list, uint32_t group, uint32_t *rc_out = nullptr) {
  UCBOREncoded out{{nullptr, 0}, 0};
  uint32_t rc = DIList_EncodeGroupAlloc(list, group, &out);
  if (rc_out != nullptr) *rc_out = rc;
  Bytes b;
  if (rc == 0 && out.bytes.ptr != nullptr) b.assign(out.bytes.ptr, out.bytes.ptr + out.bytes.len);
  if (out.bytes.ptr != nullptr) _lumiot_free(out.bytes.ptr);
  return b;
}

// Every emulated service back to its default, no trusted time.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::reset_all();
    host::install_rtic();
    host::install_fuses();
    host::install_config_props();
    SetTime(0);
    heap_at_start_ = host::heap().current();
  }
  void TearDown() override {
    EXPECT_EQ(host::heap().current(), heap_at_start_) << "the test leaked TA heap";
  }
  size_t heap_at_start_ = 0;
};

}  // namespace lt_test
