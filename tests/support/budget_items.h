// Client items that fill the 65536-byte item budget (or any part of it)
// exactly, as AddDataItem estimates them: labelled byte strings "i0", "i1",
// ... whose byte k is (31 k + index) mod 256, so a checker can rebuild them
// from label and length alone. One item alone is labelled "i": the shortest
// label leaves its data the most room (65531 bytes of the whole budget, the
// largest item the budget admits).
#pragma once
#include <stddef.h>

#include <string>
#include <vector>

#include "tests/support/bytes.h"

namespace lt_test {

constexpr size_t kItemBudget = 65536;

// The length of a CBOR head with argument n.
inline size_t CborHeadLen(size_t n) {
  return n < 24 ? 1 : n < 256 ? 2 : n < 65536 ? 3 : n < 4294967296ull ? 5 : 9;
}

struct BudgetItem {
  std::string label;
  Bytes data;
};

// Items whose estimates add up to exactly total: one item (each = 0), or
// items of `each` bytes, the last taking the rest.
inline std::vector<BudgetItem> BudgetItems(size_t total, size_t each = 0) {
  std::vector<BudgetItem> items;
  size_t left = total;
  while (left > 0) {
    const size_t want = each == 0 || left < each ? left : each;
    BudgetItem it;
    it.label = each == 0 ? "i" : "i" + std::to_string(items.size());
    const size_t labelPart = CborHeadLen(it.label.size()) + it.label.size();
    size_t n = want - labelPart;
    while (CborHeadLen(n) + n > want - labelPart) n--;
    it.data.resize(n);
    for (size_t k = 0; k < n; k++) it.data[k] = static_cast<uint8_t>(k * 31 + items.size());
    left -= labelPart + CborHeadLen(n) + n;
    items.push_back(std::move(it));
  }
  return items;
}

}  // namespace lt_test
