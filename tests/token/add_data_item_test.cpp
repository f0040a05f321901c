// AddDataItem through the token object: the checks in their order, labels,
// groups per caller, the per-token budget and the produced-token lock.
#include "claims/time_rtic.h"
#include "context/client_item_heap.h"
#include "context/options.h"
#include "tests/support/token_object_fixture.h"
#include "token/lumio_svc.h"

namespace {

using lt_test::B;
using lt_test::Bytes;
using lt_test::Descriptor;
using lt_test::Hex;
using lt_test::Label;

// Both openers end with Start(0), so a test begins with a token in progress, an empty item list
// and a zero budget count. Which opener runs decides the group rules: a trusted app may also fill
// group 3, while a rich-OS client may fill group 1 alone.
class AddItem : public lt_test::TokenFixture {
 protected:
  // The ASSERT inside leaves only this helper when it fails, not the test that called it, which is
  // how gtest treats fatal checks in a subroutine. That is also why both openers return void.
  void OpenRichOs() {
    Open(host::rich_os_client_credentials());
    ASSERT_EQ(Start(0), LUMIO_OK);
  }
  void OpenTA() {
    Open(host::trusted_app_credentials());
    ASSERT_EQ(Start(0), LUMIO_OK);
  }
};

// Each row is refused, so the list and the count must still be untouched after the last one and
// the rows need no reset between them. A row that expects success would break the checks in the
// loop for the rows after it.
TEST_F(AddItem, BadInputTableFromARichOsClient) {
  OpenRichOs();
  const Bytes noLabel;
  const Bytes data = B("d");
  // A descriptor is 24 bytes long. Dropping the last byte of a valid one leaves 23, so length is
  // the one thing wrong with this row.
  Bytes short23 = Descriptor(0, 1);
  short23.pop_back();
  struct Case {
    const char *what;
    Bytes descriptor, label;
    int32_t want;
  };
  // The arguments of Descriptor are type, group, integer value and count. Group numbers outside 1
  // to 7 are a malformed descriptor, while 2 to 7 are well formed but not open to this caller,
  // hence the two error codes. A count is accepted on type 3 up to 65535 and ignored on type 4; on
  // the other types it must be 0.
  std::vector<Case> cases = {
      {"empty descriptor", {}, noLabel, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"1-byte descriptor", Bytes(1, 0), noLabel, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"23-byte descriptor", short23, noLabel, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"25-byte descriptor", Descriptor(0, 1) + Bytes{0}, noLabel, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"48-byte descriptor", Descriptor(0, 1) + Descriptor(0, 1), noLabel,
       LUMIO_ERR_ITEM_DESCRIPTOR},
      {"group 0", Descriptor(0, 0), noLabel, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"group 8", Descriptor(0, 8), noLabel, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"group 2^32-1", Descriptor(0, 0xFFFFFFFFu), noLabel, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"group 2", Descriptor(0, 2), noLabel, LUMIO_ERR_GROUP_NOT_ALLOWED},
      {"group 3 from a rich-OS client", Descriptor(0, 3), noLabel, LUMIO_ERR_GROUP_NOT_ALLOWED},
      {"group 4", Descriptor(0, 4), noLabel, LUMIO_ERR_GROUP_NOT_ALLOWED},
      {"group 5", Descriptor(0, 5), noLabel, LUMIO_ERR_GROUP_NOT_ALLOWED},
      {"group 6", Descriptor(0, 6), noLabel, LUMIO_ERR_GROUP_NOT_ALLOWED},
      {"group 7", Descriptor(0, 7), noLabel, LUMIO_ERR_GROUP_NOT_ALLOWED},
      {"type 9", Descriptor(9, 1), noLabel, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"type 2^32-1", Descriptor(0xFFFFFFFFu, 1), noLabel, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"type 0 with count 1", Descriptor(0, 1, 0, 1), noLabel, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"type 1 with count 1", Descriptor(1, 1, 0, 1), noLabel, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"type 2 with count 1", Descriptor(2, 1, 0, 1), noLabel, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"type 5 with count 1", Descriptor(5, 1, 0, 1), noLabel, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"type 6 with count 1", Descriptor(6, 1, 0, 1), noLabel, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"type 7 with count 1", Descriptor(7, 1, 0, 1), noLabel, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"type 8 with count 1", Descriptor(8, 1, 0, 1), noLabel, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"type 3 with count 65536", Descriptor(3, 1, 0, 65536), noLabel, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"label without NUL", Descriptor(1, 1), B("abcde"), LUMIO_ERR_ITEM_DESCRIPTOR},
      {"label of exactly the buffer, no NUL", Descriptor(1, 1), B("a"), LUMIO_ERR_ITEM_DESCRIPTOR},
      {"label with a NUL inside but not last", Descriptor(1, 1), Bytes{'a', 0, 'b'},
       LUMIO_ERR_ITEM_DESCRIPTOR},
      // Order: descriptor checks before the label, the label before the group rules.
      {"group 2 and type 9", Descriptor(9, 2), noLabel, 20},
      {"group 4 and a bad label", Descriptor(1, 4), B("xy"), LUMIO_ERR_ITEM_DESCRIPTOR},
      {"group 3 and a count on type 0", Descriptor(0, 3, 0, 5), noLabel, LUMIO_ERR_ITEM_DESCRIPTOR},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Add(c.descriptor, c.label, data), c.want) << c.what;
    // A refused item must leave no trace: no record in the list, and nothing charged to the budget
    // that later items depend on.
    EXPECT_EQ(ClientItems(), nullptr) << c.what;
    EXPECT_EQ(ctx().clientItemTotal, 0u) << c.what;
  }
  // The dispatcher's own shape checks come first.
  const Bytes d = Descriptor(0, 1);
  // The descriptor is valid here, so the refusal can only come from the shape of the call: two
  // input buffers, the second one null.
  EXPECT_EQ(
      Invoke(LUMIO_OP_ADD_DATA_ITEM,
             {lt_test::InBuf(d.data(), d.size()), lt_test::InBuf(nullptr, 0)}, VaelCounts(2, 0)),
      LUMIO_ERR_BAD_REQUEST);
}

// The rows compare the encoded group map byte by byte. In the first, a1 opens a map of one pair,
// 64 61626364 is the label "abcd" and 61 76 is the text "v": both trailing NULs are gone, since
// the label ends at the first one. In the type 3 row, count 2 means two CBOR items, 6178 and 01,
// which make one pair of the map.
TEST_F(AddItem, AcceptedItemsAndTheirLabels) {
  OpenRichOs();
  struct Case {
    const char *what;
    Bytes descriptor, label, data;
    const char *hex;  // the group map after this one item
  };
  const std::vector<Case> cases = {
      {"four letters and two NULs", Descriptor(1, 1), Bytes{'a', 'b', 'c', 'd', 0, 0}, B("v"),
       "a1646162636461"
       "76"},
      {"just a NUL: an empty label", Descriptor(0, 1, 7), Bytes{0}, {}, "a16007"},
      {"type 4 with count 7 (count unused)", Descriptor(4, 1, 0, 7), Label("r"), Hex("83010203"),
       "a16172"
       "83010203"},
      {"type 3 with count 2", Descriptor(3, 1, 0, 2), {}, Hex("617801"), "a1617801"},
      {"integer data is ignored", Descriptor(0, 1, 24), Label("n"), B("junk"), "a1616e1818"},
      {"bytes 20-23 of the descriptor are not read", Descriptor(2, 1), Label("b"), Hex("ff"),
       "a1616241ff"},
  };
  for (const Case &c : cases) {
    // The list is emptied before each row, because the expected hex describes a map that holds
    // this row's item alone.
    DIList_Free(&ctx().items);
    ASSERT_EQ(Add(c.descriptor, c.label, c.data), LUMIO_OK) << c.what;
    EXPECT_EQ(lt_test::ToHex(Group(1)), c.hex) << c.what;
    // A group without items encodes to no bytes at all, which is different from an empty map (a0).
    EXPECT_EQ(Group(3), Bytes{}) << c.what;
  }
}

TEST_F(AddItem, NoLabelBufferMeansNoLabel) {
  OpenRichOs();
  // Two unlabelled items make one map entry of their own: {-25: 1}.
  ASSERT_EQ(Add(Descriptor(0, 1, -25), {}, {}), LUMIO_OK);
  // Without a label an item takes up a single position in the map, so the first integer becomes
  // the key and the second its value. In a1381801, a1 is one pair, 3818 is -25 (a negative n is
  // stored as -1 - n, here 24) and 01 is the value.
  ASSERT_EQ(Add(Descriptor(0, 1, 1), {}, {}), LUMIO_OK);
  EXPECT_EQ(ClientItems()->label, nullptr);
  EXPECT_EQ(lt_test::ToHex(Group(1)), "a1381801");
}

// Raw CBOR goes into the group map unchanged, so it must be exactly what its
// descriptor says: type 3 `count` complete items, type 4 one, nothing more.
TEST_F(AddItem, RawDataMustBeCompleteItems) {
  OpenRichOs();
  // For type 3 the data has to hold exactly `count` items: 617801 is the text "x" and the integer
  // 1, so 2 is the one count that fits. Nesting ends at ten levels, shown by ten 81 heads around
  // 01 passing and eleven failing. Rows with a single raw item are accepted although a map needs
  // pairs, because parity is judged when the group is encoded, not when an item is added.
  struct Case {
    const char *what;
    uint32_t type, count;
    const char *data;
    int32_t want;
  } cases[] = {
      // "Time": 1, "foo": {... the next items would land in here
      {"false count and an open map head", 3, 2, "6454696d65 01 63666f6f a1",
       LUMIO_ERR_ITEM_DESCRIPTOR},
      {"two items, count 2", 3, 2, "617801", LUMIO_OK},
      {"two items, count 1", 3, 1, "617801", LUMIO_ERR_ITEM_DESCRIPTOR},
      {"two items, count 3", 3, 3, "617801", LUMIO_ERR_ITEM_DESCRIPTOR},
      {"nothing, count 0", 3, 0, "", LUMIO_OK},
      {"an item, count 0", 3, 0, "01", LUMIO_ERR_ITEM_DESCRIPTOR},
      {"cut short", 3, 1, "6261", LUMIO_ERR_ITEM_DESCRIPTOR},
      {"array missing a member", 3, 1, "820102820102", LUMIO_ERR_ITEM_DESCRIPTOR},
      {"ten arrays deep", 3, 1, "8181818181818181818101", LUMIO_OK},
      {"eleven arrays deep", 3, 1, "818181818181818181818101", LUMIO_ERR_ITEM_DESCRIPTOR},
      // Every well-formed item (RFC 8949 section 3), however it is written.
      {"indefinite-length array", 3, 1, "9f01ff", LUMIO_OK},
      {"empty indefinite-length array", 3, 1, "9fff", LUMIO_OK},
      {"indefinite-length byte string", 3, 1, "5f4100ff", LUMIO_OK},
      {"indefinite-length text in chunks", 3, 1, "7f61616162ff", LUMIO_OK},
      {"indefinite-length map", 3, 1, "bf6161 01 ff", LUMIO_OK},
      {"the integer -2^64", 3, 1, "3bffffffffffffffff", LUMIO_OK},
      {"the integer 2^64-1", 3, 1, "1bffffffffffffffff", LUMIO_OK},
      {"simple value 255", 3, 1, "f8ff", LUMIO_OK},
      {"indefinite map broken after a label", 3, 1, "bf6161ff", LUMIO_ERR_ITEM_DESCRIPTOR},
      {"a byte-string chunk in a text string", 3, 1, "7f4100ff", LUMIO_ERR_ITEM_DESCRIPTOR},
      {"a nested indefinite chunk", 3, 1, "5f5fffff", LUMIO_ERR_ITEM_DESCRIPTOR},
      {"an indefinite integer", 3, 1, "1f", LUMIO_ERR_ITEM_DESCRIPTOR},
      {"reserved additional information", 3, 1, "1c", LUMIO_ERR_ITEM_DESCRIPTOR},
      {"a two-byte simple value below 32", 3, 1, "f801", LUMIO_ERR_ITEM_DESCRIPTOR},
      {"a lone break", 3, 1, "ff", LUMIO_ERR_ITEM_DESCRIPTOR},
      {"a break in a definite array", 3, 1, "81ff", LUMIO_ERR_ITEM_DESCRIPTOR},
      {"count 65535, one item", 3, 65535, "01", LUMIO_ERR_ITEM_DESCRIPTOR},
      {"a map with an array label", 3, 1, "a1810102", LUMIO_OK},
      {"labelled: one item", 4, 0, "83010203", LUMIO_OK},
      {"labelled: count 7 is not used", 4, 7, "a0", LUMIO_OK},
      {"labelled: nothing", 4, 0, "", LUMIO_ERR_ITEM_DESCRIPTOR},
      {"labelled: two items", 4, 0, "0102", LUMIO_ERR_ITEM_DESCRIPTOR},
      {"labelled: an open map", 4, 0, "a1", LUMIO_ERR_ITEM_DESCRIPTOR},
      {"labelled: map and open head", 4, 0, "a1617801 a1", LUMIO_ERR_ITEM_DESCRIPTOR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DIList_Free(&ctx().items);
    // Accepted rows raise the count and DIList_Free is given the list alone, so the reference
    // value is read anew for each row instead of being taken as 0.
    const uint64_t total = ctx().clientItemTotal;
    // Type 4 is the labelled form of a CBOR item and gets a label here; the type 3 rows carry
    // their keys inside the data.
    const Bytes label = c.type == 4 ? Label("r") : Bytes{};
    EXPECT_EQ(Add(Descriptor(c.type, 1, 0, c.count), label, Hex(c.data)), c.want);
    if (c.want != LUMIO_OK) {
      EXPECT_EQ(ClientItems(), nullptr) << "nothing added";
      EXPECT_EQ(ctx().clientItemTotal, total) << "nothing counted";
    } else {
      ASSERT_NE(ClientItems(), nullptr);
      // The stored bytes are compared with the input, not with a normalised form: 9f01ff has to
      // stay an indefinite-length array. Passing the expected text through Hex and ToHex removes
      // the spaces that some rows use for legibility.
      EXPECT_EQ(
          lt_test::ToHex(Bytes(ClientItems()->data, ClientItems()->data + ClientItems()->length)),
          lt_test::ToHex(Hex(c.data)))
          << "inserted unchanged";
    }
  }
  // The same rule for a TA caller's group 3, where the TA's own claims follow.
  OpenTA();
  // The data holds the text "RTIC", the integer 1, the text "foo" and then a1, the head of a map
  // whose pair is absent. If it were inserted, whatever is encoded next would be taken as that
  // map's content.
  EXPECT_EQ(Add(Descriptor(3, 3, 0, 2), {}, Hex("6452544943 01 63666f6f a1")),
            LUMIO_ERR_ITEM_DESCRIPTOR);
  EXPECT_EQ(ClientItems(), nullptr);
}

// A client's container items stay inside the group's map: a close item with
// none of the client's own containers open, or a map of an odd item count,
// fails the group's encoding (12) whatever follows.
TEST_F(AddItem, ContainersCannotLeaveTheGroupMap) {
  OpenRichOs();
  // A null label means no label buffer and a null text means no data. Types 5 and 7 open a map and
  // an array, 6 and 8 close one, and either close type ends whichever container is open, as the
  // row with an array closed by type 6 shows.
  struct Item {
    uint32_t type;
    const char *label;
    const char *text;  // data of a text item
  };
  // In the first row the close would end the group map itself and the array opened after it would
  // swallow the claims that follow, although opens and closes balance in number. Depth therefore
  // has to be judged item by item and not by a final total. In the "closed nested map" row, a2
  // counts two pairs: "m" with its inner map {"k": "v"}, and the TA's "Time".
  struct Case {
    const char *what;
    std::vector<Item> items;
    uint32_t want;
    const char *hex;  // the group map on success, the TA's "Time" last at its top level
  } cases[] = {
      {"a close re-balanced by a later open",
       {{1, "T", "forged"}, {6, nullptr, nullptr}, {7, nullptr, nullptr}},
       LUMIO_ERR_ENCODING,
       nullptr},
      {"a close array alone", {{8, nullptr, nullptr}}, LUMIO_ERR_ENCODING, nullptr},
      {"one close too many",
       {{5, "m", nullptr}, {6, nullptr, nullptr}, {6, nullptr, nullptr}},
       LUMIO_ERR_ENCODING,
       nullptr},
      {"one unlabelled text", {{1, nullptr, "X"}}, LUMIO_ERR_ENCODING, nullptr},
      {"an odd nested map",
       {{5, "m", nullptr}, {1, nullptr, "X"}, {6, nullptr, nullptr}},
       LUMIO_ERR_ENCODING,
       nullptr},
      {"an array left open", {{7, "a", nullptr}}, LUMIO_ERR_ENCODING, nullptr},
      {"a closed nested map",
       {{5, "m", nullptr}, {1, "k", "v"}, {6, nullptr, nullptr}},
       LUMIO_OK,
       "a2 616d a1616b6176 6454696d65c11a58151971"},
      {"an array closed by a close-map item",
       {{7, "a", nullptr}, {1, nullptr, "x"}, {6, nullptr, nullptr}},
       LUMIO_OK,
       "a2 6161 816178 6454696d65c11a58151971"},
      {"two unlabelled texts",
       {{1, nullptr, "X"}, {1, nullptr, "Y"}},
       LUMIO_OK,
       "a2 6158 6159 6454696d65c11a58151971"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DIList_Free(&ctx().items);
    for (const Item &i : c.items) {
      const Bytes label = i.label != nullptr ? Label(i.label) : Bytes{};
      const Bytes data = i.text != nullptr ? B(i.text) : Bytes{};
      // Adding succeeds even in the rows that fail later, because a container left open now may
      // still be closed by a later item. The structure is judged once the whole list is known, at
      // encoding.
      ASSERT_EQ(Add(Descriptor(i.type, 1), label, data), LUMIO_OK) << "accepted when added";
    }
    // The TA's own claim follows the client's items, as at GetSize.
    ASSERT_EQ(AddTime(&ctx().items, LUMIO_OPT_SIMULATED), LUMIO_OK);
    // Zeroed first, so that the null pointer expected after a failure does not depend on what the
    // stack held before.
    UCBOREncoded e{};
    EXPECT_EQ(DIList_EncodeGroupAlloc(&ctx().items, 1, &e), c.want);
    if (c.want == LUMIO_OK) {
      ASSERT_NE(e.bytes.ptr, nullptr);
      EXPECT_EQ(lt_test::ToHex(Bytes(e.bytes.ptr, e.bytes.ptr + e.bytes.len)),
                lt_test::ToHex(Hex(c.hex)));
    } else {
      EXPECT_EQ(e.bytes.ptr, nullptr) << "nothing held after a failure";
    }
    // This runs after both outcomes, so a failed encoding with its null pointer goes through it as
    // well.
    DIList_FreeEncoded(&e);
  }
}

// What a caller's items hold in heap is bounded, counted as the allocator
// charges every block (header and rounding included) and summed over all
// the caller's token objects: items that cost nothing in the budget, or a
// second token object, cannot take the heap every other caller needs.
TEST_F(AddItem, ItemHeapIsBoundedPerCaller) {
  OpenRichOs();
  // The baseline is taken after Start, so the difference measured later is made up of the item
  // records alone and not of the token's own blocks.
  const size_t opened = host::heap().current();
  uint32_t accepted = 0;
  int32_t r = 0;
  while ((r = Add(Descriptor(8, 1), {}, {})) == LUMIO_OK) accepted++;
  // The loop ends at the heap bound and not at the budget, though both report the same error; the
  // budget count of 0 checked below tells them apart.
  EXPECT_EQ(r, LUMIO_ERR_ITEMS_TOO_LARGE);
  // 90112 bytes of 56-byte records, each charged 16 + 64.
  EXPECT_EQ(ClientItemHeap_BlockCharge(sizeof(DataItem)), 80u);
  // 90112 / 80 is 1126.4, so 1126 records fit. They take 90080 bytes, and the 32 left over are
  // less than the charge for one more record.
  EXPECT_EQ(accepted, CLIENT_ITEM_HEAP_PER_CALLER / 80u);
  EXPECT_EQ(ctx().clientItemTotal, 0u) << "close items cost nothing in the budget";
  // The charge rule is what the heap really takes.
  EXPECT_EQ(host::heap().current() - opened, accepted * host::Heap::charge(sizeof(DataItem)));
  // The bound has to hold for what the allocator really took, not just for the sum computed by the
  // charge rule.
  EXPECT_LE(host::heap().current() - opened, CLIENT_ITEM_HEAP_PER_CALLER);
  EXPECT_EQ(Add(Descriptor(2, 1), {}, Bytes(1, 1)), LUMIO_ERR_ITEMS_TOO_LARGE)
      << "nothing more fits";

  // The same caller's second token object shares the bound.
  lt_test::TokenClient same;
  ASSERT_EQ(same.Open(host::rich_os_client_credentials()), LUMIO_OK);
  // Start succeeds although the caller's share is used up, so what a token object needs for itself
  // is not drawn from the share for items.
  EXPECT_EQ(same.Start(0, 0, recipient_), LUMIO_OK) << "a second token object can still start";
  // This object has no items of its own yet. The refusal shows that the first object's records are
  // counted against it.
  EXPECT_EQ(same.AddText("Nonce", "n-2"), LUMIO_ERR_ITEMS_TOO_LARGE);
  lt_test::ReleaseContext(same.ctx());
  same.Release();
  // Another caller has a share of its own.
  host::RichOsClient otherApp;
  // A different uid makes this client a separate caller, so its share is untouched by the 1126
  // records still held by the first one.
  otherApp.uid = 10999;
  lt_test::TokenClient other;
  ASSERT_EQ(other.Open(host::rich_os_client_credentials(otherApp)), LUMIO_OK);
  ASSERT_EQ(other.Start(0, 0, recipient_), LUMIO_OK);
  EXPECT_EQ(other.AddText("Nonce", "n-2"), LUMIO_OK);
  lt_test::ReleaseContext(other.ctx());
  other.Release();

  // Big items count by their copies: the budget stays the tighter bound.
  ASSERT_EQ(Start(0), LUMIO_OK);
  // The Start before this line dropped the close items and so gave their heap share back. The item
  // costs 65029 bytes of budget, and its single block with record, label and data stays below the
  // 90112 bytes of the heap bound.
  EXPECT_EQ(Add(Descriptor(2, 1), Label(std::string(24, 'L')), Bytes(65000, 0xB1)), LUMIO_OK);
}

// Items of both groups are added to the same token, yet each group encodes to a map of its own:
// {"ta": 5} for group 3 and {"c": 6} for group 1. Being a trusted app opens group 3 and nothing
// beyond it, so groups 2 and 4 remain refused.
TEST_F(AddItem, GroupThreeFromAnotherTA) {
  OpenTA();
  ASSERT_EQ(Add(Descriptor(0, 3, 5), Label("ta"), {}), LUMIO_OK);
  ASSERT_EQ(Add(Descriptor(0, 1, 6), Label("c"), {}), LUMIO_OK);
  EXPECT_EQ(lt_test::ToHex(Group(3)),
            "a1627461"
            "05");
  EXPECT_EQ(lt_test::ToHex(Group(1)), "a1616306");
  EXPECT_EQ(Add(Descriptor(0, 2), {}, {}), LUMIO_ERR_GROUP_NOT_ALLOWED);
  EXPECT_EQ(Add(Descriptor(0, 4), {}, {}), LUMIO_ERR_GROUP_NOT_ALLOWED);
}

// An item is charged its encoded size, heads included. A 24-character label takes a 2-byte head
// and 65000 bytes of data a 3-byte head, so the first item costs 2 + 24 + 3 + 65000 = 65029 of the
// 65536 bytes.
TEST_F(AddItem, BudgetIsExactAndPerToken) {
  OpenRichOs();
  const Bytes label24 = Label(std::string(24, 'L'));
  const Bytes big(65000, 0xB1);
  ASSERT_EQ(Add(Descriptor(2, 1), label24, big), LUMIO_OK);
  EXPECT_EQ(ctx().clientItemTotal, 65029u);
  // A second item of the same size would bring the sum to 130058. The refusal comes before the
  // count is changed, so the smaller items below can still use the rest.
  EXPECT_EQ(Add(Descriptor(2, 1), label24, big), LUMIO_ERR_ITEMS_TOO_LARGE);
  EXPECT_EQ(ctx().clientItemTotal, 65029u) << "a refused item adds nothing";
  // 507 bytes left: a 504-byte string without label is 3 + 504.
  EXPECT_EQ(Add(Descriptor(2, 1), {}, Bytes(505, 1)), LUMIO_ERR_ITEMS_TOO_LARGE) << "one byte over";
  ASSERT_EQ(Add(Descriptor(2, 1), {}, Bytes(504, 1)), LUMIO_OK);
  // 65029 + 3 + 504 reaches the limit exactly, so the comparison has to admit a sum equal to the
  // budget.
  EXPECT_EQ(ctx().clientItemTotal, 65536u);
  EXPECT_EQ(Add(Descriptor(8, 1), {}, {}), LUMIO_OK) << "a close item costs nothing";
  // The integer 0 encodes to a single byte, the smallest item with a cost, and it would make the
  // sum 65537.
  EXPECT_EQ(Add(Descriptor(0, 1), {}, {}), LUMIO_ERR_ITEMS_TOO_LARGE);

  // The next token gets the whole budget again.
  ASSERT_EQ(Start(0), LUMIO_OK);
  // Start has to reset the count together with the list. If it cleared only one of them, the large
  // item added next would be refused.
  EXPECT_EQ(ctx().clientItemTotal, 0u);
  EXPECT_EQ(ClientItems(), nullptr);
  EXPECT_EQ(Add(Descriptor(2, 1), label24, big), LUMIO_OK);

  // A length that would wrap the sum is refused (the data is never read).
  uint8_t one = 0;
  const Bytes d = Descriptor(2, 1);
  // Called directly because Add takes its length from a real buffer. With 65029 already counted,
  // adding UINT64_MAX would wrap to 65028 and seem to fit, so the length has to be checked without
  // relying on the plain sum. The pointer has one byte behind it, so reading the data first would
  // run past its end.
  EXPECT_EQ(LumioSvc_AddDataItem(&ctx(), d.data(), d.size(), nullptr, 0, &one, UINT64_MAX),
            LUMIO_ERR_ITEMS_TOO_LARGE);
}

// The size is charged before the block is allocated, and a failed allocation does not take the
// charge back. The budget can therefore be used up by items that never reached the list; a new
// Start clears it.
TEST_F(AddItem, OutOfMemoryKeepsTheAddedSize) {
  OpenRichOs();
  const uint64_t before = host::heap().current();
  const uint64_t total = ctx().clientItemTotal;
  host::faults().fail_alloc_after(1);  // the item's one block
  EXPECT_EQ(Add(Descriptor(1, 1), Label("lbl"), B("text")), LUMIO_ERR_NO_MEMORY);
  // The label "lbl" costs 1 + 3 and the text "text" 1 + 4, each a one-byte head and its
  // characters.
  EXPECT_EQ(ctx().clientItemTotal, total + 4 + 5);
  EXPECT_EQ(ClientItems(), nullptr);
  EXPECT_EQ(host::heap().current(), before);
  host::faults().reset();
  EXPECT_EQ(Add(Descriptor(1, 1), Label("lbl"), B("text")), LUMIO_OK);
  // One allocation per item means one point of failure: there is no half-built item to undo when
  // memory runs out.
  EXPECT_EQ(host::faults().calls("vael_malloc"), 1u) << "record, label and data in one block";
}

TEST_F(AddItem, ProducedTokenLocksTheListUntilReleased) {
  OpenRichOs();
  ASSERT_EQ(Add(Descriptor(0, 1, 1), Label("x"), {}), LUMIO_OK);
  // What GetSize leaves: token bytes in the context.
  ctx().token.ptr = static_cast<uint8_t *>(_lumiot_malloc(16));
  // The lock depends on the context holding token bytes, so a block of any content will do. It
  // comes from _lumiot_malloc because the context owns it from here on, and the Start below
  // releases it.
  ctx().token.len = 16;
  EXPECT_EQ(Add(Descriptor(0, 1, 2), Label("y"), {}), LUMIO_ERR_TOKEN_PRODUCED);
  // Three bytes would be a descriptor error for an open token, so this code shows which check runs
  // first.
  EXPECT_EQ(Add(Bytes(3, 0), {}, {}), LUMIO_ERR_TOKEN_PRODUCED) << "checked before the descriptor";
  // A new Start (client skipped Finish) releases the old token, items included.
  ASSERT_EQ(Start(0), LUMIO_OK);
  // The pointer has to be cleared along with the block, since a pointer left behind would keep the
  // new token locked.
  EXPECT_EQ(ctx().token.ptr, nullptr);
  EXPECT_EQ(ClientItems(), nullptr);
  EXPECT_EQ(Add(Descriptor(0, 1, 2), Label("y"), {}), LUMIO_OK);
}

// Only the TA writes its claim labels: "Time" in group 1, its seven claims
// in a TA caller's group 3. Whatever puts such a text at a key position of
// the group map's top level is refused with nothing added; the same text as
// a value, inside a container of the caller's own, or in another group is
// the caller's.
TEST_F(AddItem, TheTAsClaimLabelsAreRefused) {
  // `data` is hex in the form the type calls for: a text item holds bare characters (54696d65 is
  // "Time"), while a raw item holds whole CBOR, so the same word there has its head in front
  // (6454696d65).
  struct Step {
    uint32_t type, group;
    const char *label;  // nullptr: no label buffer
    const char *data;   // hex
    uint32_t count;
  };
  // Whether a text is a key depends on what came before it. In "a value's data lands on a key",
  // the unlabelled integer takes the first key, the label "x" becomes its value and the data
  // "Time" falls on the next key, so it is refused. With no label on the second item, "Time" is
  // itself the value and passes. A check of the label buffer alone would get both wrong.
  struct Case {
    const char *what;
    bool ta;
    std::vector<Step> before;  // added first, each must succeed
    Step item;
    uint32_t want;
  } cases[] = {
      {"text item labelled Time",
       false,
       {},
       {1, 1, "Time", "6e6f77", 0},
       LUMIO_ERR_ITEM_DESCRIPTOR},
      {"integer labelled Time", false, {}, {0, 1, "Time", "", 0}, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"cbor item labelled Time",
       false,
       {},
       {4, 1, "Time", "c11a65000000", 0},
       LUMIO_ERR_ITEM_DESCRIPTOR},
      {"open map labelled Time", false, {}, {5, 1, "Time", "", 0}, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"raw pair \"Time\": 1(t)",
       false,
       {},
       {3, 1, nullptr, "6454696d65c11a65000000", 2},
       LUMIO_ERR_ITEM_DESCRIPTOR},
      {"raw pair after a pair of its own",
       false,
       {},
       {3, 1, nullptr, "617801 6454696d65c11a65000000", 4},
       LUMIO_ERR_ITEM_DESCRIPTOR},
      {"raw key Time written in chunks",
       false,
       {},
       {3, 1, nullptr, "7f6254696d65ff 01", 2},
       LUMIO_ERR_ITEM_DESCRIPTOR},
      {"tagged raw key Time",
       false,
       {},
       {3, 1, nullptr, "d8206454696d65 01", 2},
       LUMIO_ERR_ITEM_DESCRIPTOR},
      {"unlabelled text Time as a key",
       false,
       {},
       {1, 1, nullptr, "54696d65", 0},
       LUMIO_ERR_ITEM_DESCRIPTOR},
      {"a value's data lands on a key",
       false,
       {{0, 1, nullptr, "", 0}},
       {1, 1, "x", "54696d65", 0},
       LUMIO_ERR_ITEM_DESCRIPTOR},
      {"Time as a value",
       false,
       {{0, 1, nullptr, "", 0}},
       {1, 1, nullptr, "54696d65", 0},
       LUMIO_OK},
      {"raw Time as a value", false, {}, {3, 1, nullptr, "617864 54696d65", 2}, LUMIO_OK},
      {"Time inside the caller's own map",
       false,
       {{5, 1, "m", "", 0}},
       {0, 1, "Time", "", 0},
       LUMIO_OK},
      {"Time after the caller's map is closed",
       false,
       {{5, 1, "m", "", 0}, {6, 1, nullptr, "", 0}},
       {0, 1, "Time", "", 0},
       LUMIO_ERR_ITEM_DESCRIPTOR},
      {"a longer label", false, {}, {0, 1, "Timer", "", 0}, LUMIO_OK},
      {"RTIC in group 1 is the client's", false, {}, {0, 1, "RTIC", "", 0}, LUMIO_OK},
      {"TA caller: RTIC", true, {}, {4, 3, "RTIC", "a0", 0}, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"TA caller: Loc", true, {}, {5, 3, "Loc", "", 0}, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"TA caller: AndroidApp", true, {}, {4, 3, "AndroidApp", "a0", 0}, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"TA caller: FeatureConfig",
       true,
       {},
       {4, 3, "FeatureConfig", "a0", 0},
       LUMIO_ERR_ITEM_DESCRIPTOR},
      {"TA caller: TA", true, {}, {4, 3, "TA", "a0", 0}, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"TA caller: LicenseeSKID",
       true,
       {},
       {2, 3, "LicenseeSKID", "00", 0},
       LUMIO_ERR_ITEM_DESCRIPTOR},
      {"TA caller: LicenseeKey",
       true,
       {},
       {2, 3, "LicenseeKey", "00", 0},
       LUMIO_ERR_ITEM_DESCRIPTOR},
      {"TA caller: raw RTIC pair",
       true,
       {},
       {3, 3, nullptr, "6452544943 a0", 2},
       LUMIO_ERR_ITEM_DESCRIPTOR},
      {"TA caller: its own label", true, {}, {4, 3, "Mine", "a0", 0}, LUMIO_OK},
      {"TA caller: Time in group 1", true, {}, {0, 1, "Time", "", 0}, LUMIO_ERR_ITEM_DESCRIPTOR},
  };
  auto add = [&](const Step &s) {
    return Add(Descriptor(s.type, s.group, 0, s.count),
               s.label != nullptr ? Label(s.label) : Bytes{}, Hex(s.data));
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each row opens its own caller and starts a token, so no key position or open container is
    // carried over from the row before.
    if (c.ta) {
      OpenTA();
    } else {
      OpenRichOs();
    }
    // These items set up the position under test. They are asserted, since the result of the last
    // step means nothing if one of them is missing.
    for (const Step &s : c.before) ASSERT_EQ(add(s), static_cast<int32_t>(LUMIO_OK));
    const uint64_t total = ctx().clientItemTotal;
    EXPECT_EQ(add(c.item), static_cast<int32_t>(c.want));
    if (c.want != LUMIO_OK) {
      // The count is compared with its value before the step and not with an empty list, because
      // the setup items of the row are still there.
      EXPECT_EQ(ctx().clientItemTotal, total) << "nothing added";
    }
  }
}

// Every text the token signs is UTF-8 (RFC 8949 section 3.1): labels, text
// items and text strings inside CBOR items.
TEST_F(AddItem, SignedTextIsUtf8) {
  // The label is given as raw bytes with its NUL written out. The bad sequences cover the separate
  // UTF-8 rules: c0af is "/" in two bytes instead of one, eda080 is U+D800, f4908080 is U+110000,
  // one past the last code point, and e282 is the euro sign without its third byte. The bytes
  // 4e6fff fail as text but pass as type 2, so the check goes by type and not by content.
  struct Case {
    const char *what;
    uint32_t type;
    Bytes label;
    const char *data;
    uint32_t count;
    uint32_t want;
  } cases[] = {
      {"text item No\\xff", 1, Label("t"), "4e6fff", 0, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"cbor item \"No\\xff\"", 4, Label("Bad"), "634e6fff", 0, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"raw text inside a map", 3, {}, "6161 a1616b634e6fff", 2, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"a bad chunk of an indefinite text",
       3,
       {},
       "6161 7f614e61ffff",
       2,
       LUMIO_ERR_ITEM_DESCRIPTOR},
      {"label No\\xff", 0, Bytes{'N', 'o', 0xFF, 0}, "", 0, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"overlong slash", 1, Label("t"), "c0af", 0, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"a surrogate", 1, Label("t"), "eda080", 0, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"above U+10FFFF", 1, Label("t"), "f4908080", 0, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"cut short", 1, Label("t"), "e282", 0, LUMIO_ERR_ITEM_DESCRIPTOR},
      {"e acute, euro, U+10FFFF", 1, Label("t"), "c3a9e282acf48fbfbf", 0, LUMIO_OK},
      {"bytes are not text", 2, Label("b"), "4e6fff", 0, LUMIO_OK},
      {"label with e acute", 0, Bytes{'c', 0xC3, 0xA9, 0}, "", 0, LUMIO_OK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    OpenRichOs();
    // The type 3 rows are well-formed pairs of two items, so count and structure pass and the bad
    // text inside is what gets them refused, in a nested map as well as in a chunk.
    EXPECT_EQ(Add(Descriptor(c.type, 1, 0, c.count), c.label, Hex(c.data)),
              static_cast<int32_t>(c.want));
    if (c.want != LUMIO_OK) {
      EXPECT_EQ(ClientItems(), nullptr) << "nothing added";
    }
  }
}

}  // namespace
