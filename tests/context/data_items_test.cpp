// The item list: adding, freeing, size estimates and the encoding of a group.
// Free of OpenSSL and of the token object: it runs on AArch64 too.
#include "context/data_items.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/alloc.h"
#include "cbor/encode.h"
#include "context/result.h"
#include "platform/host/control/control.h"
#include "tests/support/bytes.h"
#include "tests/support/cbor2_oracle.h"

namespace {

using lt_test::Bytes;
using lt_test::Hex;

// Shorthand for text payloads. The bytes come without a terminating NUL, which is why "hi" below
// encodes with length 2.
Bytes B(std::string_view s) {
  return lt_test::Text(s);
}

// TearDown frees the list and then expects an empty host heap, so a test must itself release
// whatever it allocates outside the list. It also checks that DIList_Free clears both end
// pointers, because a stale last would make the next add link to a freed record.
class Items : public ::testing::Test {
 protected:
  void SetUp() override { host::reset_all(); }
  void TearDown() override {
    DIList_Free(&list);
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(list.last, nullptr);
    EXPECT_EQ(host::heap().current(), 0u);
  }
  // Empty data goes in as a null pointer with length 0, the way integer and container items are
  // normally added. The ASSERT inside returns from this helper only, so a failed add is reported
  // but the calling test carries on.
  void Add(uint32_t group, uint32_t type, const char *label, const Bytes &data = {},
           int64_t value = 0, uint16_t count = 0) {
    ASSERT_EQ(DIList_AddData(&list, group, type, label, data.empty() ? nullptr : data.data(),
                             data.size(), value, count),
              LUMIO_OK);
  }
  // EncodeGroupAlloc's bytes (empty for an absent group or a failure).
  Bytes Encode(uint32_t group, uint32_t *result = nullptr, uint16_t *items = nullptr) {
    // Starting from a zeroed result matters: for an absent group or a failure the pointer stays
    // null, the copy is skipped and the free below gets null. A caller that expects an error must
    // pass result, otherwise the code is held to LUMIO_OK here.
    UCBOREncoded e{};
    const uint32_t r = DIList_EncodeGroupAlloc(&list, group, &e);
    if (result != nullptr) {
      *result = r;
    } else {
      EXPECT_EQ(r, LUMIO_OK);
    }
    if (items != nullptr) *items = e.items;
    Bytes out;
    if (r == 0 && e.bytes.ptr != nullptr) out.assign(e.bytes.ptr, e.bytes.ptr + e.bytes.len);
    _lumiot_free(e.bytes.ptr);
    return out;
  }
  DIList list{};
};

// The expected size is the label (head plus characters, nothing when null) plus the value's head
// plus its data. With the 24-character label the head grows to 2 bytes, so the 65000-byte string
// needs 2 + 24 + 3 + 65000.
TEST(CBORSizeOfItem, Table) {
  const std::string label24(24, 'L');
  struct Case {
    uint32_t type;
    const char *label;
    uint64_t length;
    int64_t value;
    uint64_t want;
  };
  // Negative integers are encoded as -1 - n, so -24 becomes 23 and fits in one byte while -25
  // becomes 24 and takes two. Raw items still count their label, 1 + 7 for "ignored", although the
  // encoder leaves it out. An open container without a label counts 2, and a close counts its
  // label alone. In the last row 2 + (UINT64_MAX - 1) would wrap to 0, hence the saturation.
  const Case cases[] = {
      {DI_TYPE_INT, nullptr, 0, 0, 1},
      {DI_TYPE_INT, nullptr, 0, 23, 1},
      {DI_TYPE_INT, nullptr, 0, 24, 2},
      {DI_TYPE_INT, nullptr, 0, -24, 1},
      {DI_TYPE_INT, nullptr, 0, -25, 2},
      {DI_TYPE_INT, nullptr, 0, 255, 2},
      {DI_TYPE_INT, nullptr, 0, 256, 3},
      {DI_TYPE_INT, nullptr, 0, 65535, 3},
      {DI_TYPE_INT, nullptr, 0, 65536, 5},
      {DI_TYPE_INT, nullptr, 0, 4294967295ll, 5},
      {DI_TYPE_INT, nullptr, 0, 4294967296ll, 9},
      {DI_TYPE_INT, nullptr, 0, INT64_MAX, 9},
      {DI_TYPE_INT, nullptr, 0, INT64_MIN, 9},
      {DI_TYPE_INT, "abc", 0, 1, 5},
      {DI_TYPE_BYTES, label24.c_str(), 65000, 0, 2 + 24 + 3 + 65000},
      {DI_TYPE_TEXT, nullptr, 23, 0, 24},
      {DI_TYPE_TEXT, nullptr, 24, 0, 26},
      {DI_TYPE_TEXT, "", 0, 0, 2},
      {DI_TYPE_RAW, "ignored", 10, 0, 8 + 10},
      {DI_TYPE_LABELLED_RAW, "ab", 5, 0, 3 + 5},
      {DI_TYPE_OPEN_MAP, "m", 0, 0, 2 + 2},
      {DI_TYPE_OPEN_ARRAY, nullptr, 0, 0, 2},
      {DI_TYPE_CLOSE_MAP, nullptr, 0, 0, 0},
      {DI_TYPE_CLOSE_ARRAY, "x", 0, 0, 2},
      {DI_TYPE_INT, nullptr, 999, 5, 1},                    // data is not part of an integer
      {DI_TYPE_BYTES, nullptr, UINT64_MAX, 0, UINT64_MAX},  // saturates rather than wraps
      {DI_TYPE_RAW, "l", UINT64_MAX - 1, 0, UINT64_MAX},
  };
  for (const Case &c : cases)
    EXPECT_EQ(CBORSizeOfItem(c.type, c.label, nullptr, c.length, c.value), c.want)
        << "type " << c.type << " value " << c.value << " length " << c.length;
}

TEST_F(Items, EveryTypeEncodesByteExact) {
  Add(1, DI_TYPE_INT, "a", {}, 1);
  Add(1, DI_TYPE_TEXT, "t", B("hi"));
  // An item of another group in the middle of the sequence must neither appear in group 1 nor end
  // it.
  Add(3, DI_TYPE_INT, "g3", {}, 7);
  Add(1, DI_TYPE_BYTES, "b", Hex("01 02"));
  // The label "zz" does not reach the output. The count of 2 tells the encoder that the bytes hold
  // a key and a value, which keeps the number of pairs in the map head right.
  Add(1, DI_TYPE_RAW, "zz", Hex("61 78 01"), 0, 2);  // a finished label and value: two items
  Add(1, DI_TYPE_LABELLED_RAW, "r", Hex("83 01 02 03"));
  Add(1, DI_TYPE_OPEN_MAP, "m");
  Add(1, DI_TYPE_INT, "i", {}, -1);
  Add(1, DI_TYPE_CLOSE_MAP, nullptr);
  Add(1, DI_TYPE_OPEN_ARRAY, "l");
  Add(1, DI_TYPE_INT, nullptr, {}, 5);
  Add(1, DI_TYPE_CLOSE_ARRAY, nullptr);
  Add(1, DI_TYPE_INT, "a", {}, 2);  // same label again: kept, in order

  uint16_t items = 0;
  uint32_t r = 0;
  // The head a8 announces eight pairs: a, t, b, x, r, m, l and the second a. The items inside m
  // and l count towards their own containers, not towards the group's map.
  const Bytes g1 = Encode(1, &r, &items);
  ASSERT_EQ(r, LUMIO_OK);
  // Hand-checked; cbor2 reads it as the dict below.
  EXPECT_EQ(lt_test::ToHex(g1),
            "a861610161746268696162420102617801617283010203616da161692061"
            "6c8105616102");
  EXPECT_EQ(items, 1);
  // A Python dict keeps the last value of a repeated key, so cbor2 shows only 'a': 2. The byte
  // comparison above is what proves that both entries were written.
  const std::string repr = lt_test::Cbor2Repr(g1);
  ASSERT_FALSE(repr.empty());
  EXPECT_EQ(
      repr,
      "{'a': 2, 't': 'hi', 'b': b'\\x01\\x02', 'x': 1, 'r': [1, 2, 3], 'm': {'i': -1}, 'l': [5]}");
  EXPECT_EQ(lt_test::ToHex(Encode(3)), "a162673307");
}

TEST_F(Items, DataOfIntegerAndContainerItemsIsNotCopied) {
  const Bytes junk(100, 0x77);
  const uint64_t before = host::heap().allocations();
  Add(1, DI_TYPE_INT, nullptr, junk, 3);
  Add(1, DI_TYPE_OPEN_MAP, nullptr, junk);
  Add(1, DI_TYPE_CLOSE_MAP, nullptr, junk);
  EXPECT_EQ(host::heap().allocations() - before, 3u) << "one record each, no data copies";
  EXPECT_EQ(list.first->data, nullptr);
  // Two items without labels make one pair of the surrounding map, 03 as key and a0 as value,
  // hence the head a1.
  EXPECT_EQ(lt_test::ToHex(Encode(1)), "a103a0");  // an unlabelled 3, then an empty map
}

TEST_F(Items, AbsentGroupProducesNothing) {
  Add(3, DI_TYPE_INT, "x", {}, 1);
  UCBOREncoded e{};
  const uint64_t before = host::heap().allocations();
  // An absent group is a success without output, so callers must look at the pointer or length,
  // not at the result, to learn whether anything was encoded.
  EXPECT_EQ(DIList_EncodeGroupAlloc(&list, 1, &e), LUMIO_OK);
  EXPECT_EQ(e.bytes.ptr, nullptr);
  EXPECT_EQ(e.bytes.len, 0u);
  EXPECT_EQ(host::heap().allocations(), before);
  DIList empty{};
  EXPECT_EQ(DIList_EncodeGroupAlloc(&empty, 1, &e), LUMIO_OK);
  EXPECT_EQ(e.bytes.len, 0u);
}

TEST_F(Items, UnbalancedContainersAndSmallAreas) {
  struct Case {
    const char *what;
    std::vector<uint32_t> types;
    uint32_t want;
  };
  const std::vector<Case> cases = {
      {"two open maps, no close", {DI_TYPE_OPEN_MAP, DI_TYPE_OPEN_MAP}, LUMIO_ERR_ENCODING},
      {"one open array, no close", {DI_TYPE_OPEN_ARRAY}, LUMIO_ERR_ENCODING},
      {"close without open", {DI_TYPE_CLOSE_MAP}, LUMIO_ERR_ENCODING},
      {"open, close, close",
       {DI_TYPE_OPEN_MAP, DI_TYPE_CLOSE_MAP, DI_TYPE_CLOSE_ARRAY},
       LUMIO_ERR_ENCODING},
      {"open map, close array (either closes)", {DI_TYPE_OPEN_MAP, DI_TYPE_CLOSE_ARRAY}, LUMIO_OK},
      {"ten nested arrays", std::vector<uint32_t>(10, DI_TYPE_OPEN_ARRAY), LUMIO_ERR_ENCODING},
  };
  for (const Case &c : cases) {
    DIList_Free(&list);
    // Closes are added without a label, since any label would count as an item of its own.
    for (uint32_t t : c.types)
      Add(1, t, t == DI_TYPE_OPEN_MAP || t == DI_TYPE_OPEN_ARRAY ? "k" : nullptr);
    uint32_t r = 99;
    Encode(1, &r);
    EXPECT_EQ(r, c.want) << c.what;
  }
  // Nested map inside the group's map.
  DIList_Free(&list);
  Add(1, DI_TYPE_OPEN_MAP, "n");
  Add(1, DI_TYPE_TEXT, "k", B("v"));
  Add(1, DI_TYPE_CLOSE_MAP, nullptr);
  // These 8 bytes set the two capacities tried below, 7 and 8.
  EXPECT_EQ(lt_test::ToHex(Encode(1)), "a1616ea1616b6176");

  // A real area one byte too small: 4; exactly right: 0.
  for (size_t cap : {size_t{7}, size_t{8}}) {
    std::vector<uint8_t> area(cap);
    // The length field carries the area's capacity on the way in.
    UCBOREncoded e{UsefulBuf{area.data(), area.size()}, 0};
    EXPECT_EQ(DIList_EncodeGroup(&list, 1, &e), cap == 8 ? LUMIO_OK : LUMIO_ERR_BUFFER_TOO_SMALL);
  }
}

TEST_F(Items, AddFailsCleanlyAtEveryAllocation) {
  Add(1, DI_TYPE_INT, "first", {}, 1);
  // Record, label copy and data copy are one block: one allocation to fail.
  host::faults().fail_alloc_after(1);
  const size_t heapBefore = host::heap().current();
  const Bytes data = B("payload");
  EXPECT_EQ(DIList_AddData(&list, 1, DI_TYPE_TEXT, "label", data.data(), data.size(), 0, 0),
            LUMIO_ERR_NO_MEMORY);
  EXPECT_EQ(host::heap().current(), heapBefore);
  EXPECT_EQ(list.first, list.last) << "nothing added";
  host::faults().reset();
  ASSERT_EQ(DIList_AddData(&list, 1, DI_TYPE_TEXT, "label", data.data(), data.size(), 0, 0),
            LUMIO_OK);
  EXPECT_EQ(host::faults().calls("vael_malloc"), 1u);
  // One block holds the record, the 7 bytes of "payload" and the 6 bytes of "label" with its
  // terminating NUL.
  EXPECT_EQ(host::heap().current() - heapBefore, host::Heap::charge(sizeof(DataItem) + 7 + 6));
  EXPECT_EQ(std::string(list.last->label), "label");
  EXPECT_EQ(Bytes(list.last->data, list.last->data + list.last->length), data);
  DIList_Free(&list);
  Add(1, DI_TYPE_INT, "first", {}, 1);
  // Too long for one allocation: refused, never truncated.
  uint8_t byte = 0;
  // Only one byte stands behind the pointer, so the length must be refused before any data is
  // read.
  EXPECT_EQ(DIList_AddData(&list, 1, DI_TYPE_BYTES, nullptr, &byte, 1ull << 32, 0, 0),
            LUMIO_ERR_NO_MEMORY);
  EXPECT_EQ(list.first, list.last);
}

TEST_F(Items, EncodeGroupAllocUnderAllocationFailure) {
  Add(1, DI_TYPE_TEXT, "k", B("v"));
  host::faults().fail_alloc_after(1);
  UCBOREncoded e{};
  EXPECT_EQ(DIList_EncodeGroupAlloc(&list, 1, &e), LUMIO_ERR_NO_MEMORY);
  EXPECT_EQ(e.bytes.ptr, nullptr);
  EXPECT_EQ(e.bytes.len, 0u);
}

TEST_F(Items, FreeEmptiesAndListIsReusable) {
  DIList_Free(&list);  // an empty list
  Add(1, DI_TYPE_BYTES, "x", Bytes(300, 1));
  Add(1, DI_TYPE_RAW, nullptr, Hex("01"), 0, 1);
  DIList_Free(&list);
  EXPECT_EQ(host::heap().current(), 0u);
  Add(1, DI_TYPE_INT, "y", {}, 0);
  // Only the new item shows up, so nothing from before the free survives in the list.
  EXPECT_EQ(lt_test::ToHex(Encode(1)), "a1617900");
}

}  // namespace
