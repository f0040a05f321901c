// Shared fixtures of the claim tests: item lists that free themselves,
// group encodings, hex vectors and a host reset.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cbor/encode.h"
#include "platform/host/config_props.h"
#include "platform/host/control.h"
#include "platform/host/fuse.h"
#include "platform/host/rtic.h"
#include "shell/alloc.h"
#include "shell/trusted_time.h"
#include "token/data_items.h"

namespace claims_test {

using Bytes = std::vector<uint8_t>;

inline Bytes Hex(const std::string &hex) {
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits.push_back(c);
  Bytes out;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const Bytes &b) {
  static const char *digits = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 15]);
  }
  return s;
}

inline Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

inline Bytes &operator+=(Bytes &a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Bytes operator+(Bytes a, const Bytes &b) { return a += b; }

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

}  // namespace claims_test
