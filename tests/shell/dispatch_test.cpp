// The token object's dispatch table: what it accepts, what it rejects with 2
// before any handler runs, and reference counting.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "context/result.h"
#include "platform/host/control/control.h"
#include "shell/entry.h"
#include "shell/token_object.h"

namespace {

// Opens token objects with tz_module_open and drives them through the invoke pointer they hand
// back, passing an operation number, an argument array and a packed counts word. The fake
// credentials object counts the retains, releases and other operations it receives, which shows
// whether a handler asked for credentials and whether references balance. Dispatch tests share a
// fixture that opens one object and releases it; the TokenObject tests open their own. Host state
// is global, so it is reset before each test.
struct FakeCreds {
  int retains = 0, releases = 0, others = 0;
  static int32_t invoke(void *ctx, uint32_t op, VaelArg *, uint32_t counts) {
    auto *self = static_cast<FakeCreds *>(ctx);
    EXPECT_EQ(counts, 0u);
    // Retain and release get the 1 below as well, and opening still succeeds, so the token object
    // must not take that result as a failure.
    if (op == VAEL_OP_RETAIN)
      self->retains++;
    else if (op == VAEL_OP_RELEASE)
      self->releases++;
    else
      self->others++;
    return 1;  // "no such credential": the handlers must cope
  }
};

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    host::reset_all();
    ASSERT_EQ(tz_module_open(LUMIO_SERVICE_ID, FakeCreds::invoke, &creds, &obj), LUMIO_OK);
  }
  void TearDown() override {
    // TearDown also runs when the assertion in SetUp failed, and obj.invoke may then still be
    // null.
    if (obj.invoke) obj.invoke(obj.context, VAEL_OP_RELEASE, nullptr, 0);
    // The fixture holds the only reference, so its release must free all that the object
    // allocated.
    EXPECT_EQ(host::heap().current(), 0u);
  }
  // An empty list becomes a null array while counts stays as given, so a case can promise two
  // inputs and supply none. The VaelArg entries are a copy, but the buffers they point to are the
  // caller's own.
  int32_t call(uint32_t op, std::vector<VaelArg> args, uint32_t counts) {
    return obj.invoke(obj.context, op, args.empty() ? nullptr : args.data(), counts);
  }
  // Valid only while a reference is held, since the last release frees the object.
  SvcCtx &ctx() { return static_cast<TokenObject *>(obj.context)->ctx; }

  FakeCreds creds;
  VaelObject obj{};
};

// The length is whatever the caller claims: buf(in12, 11) offers 11 bytes of a 12-byte array, and
// a null pointer may come with a length above zero.
VaelArg buf(void *p, uint64_t n) {
  VaelArg a{};
  a.b = VaelBuf{p, n};
  return a;
}

TEST_F(Dispatch, RejectsBadShapesWithoutTouchingTheContext) {
  uint8_t in12[12] = {}, in13[13] = {}, in8[8] = {}, in4[4] = {}, out8[8] = {}, out16[16] = {};
  uint8_t cert[4] = {};
  struct Case {
    const char *what;
    uint32_t op;
    std::vector<VaelArg> args;
    uint32_t counts;
  };
  // Inputs add 1 to the counts word and outputs 16: VaelCounts(2, 0) is 2 and VaelCounts(0, 1) is
  // 16. The Start cases of 11 and 13 bytes sit on either side of the 12 that the other Start cases
  // pass.
  const std::vector<Case> cases = {
      {"Start with a 13-byte first input", 0, {buf(in13, 13), buf(cert, 4)}, VaelCounts(2, 0)},
      {"Start with an 11-byte first input", 0, {buf(in12, 11), buf(cert, 4)}, VaelCounts(2, 0)},
      {"Start with counts word 3", 0, {buf(in12, 12), buf(cert, 4), buf(cert, 4)}, 3},
      {"Start with one output too",
       0,
       {buf(in12, 12), buf(cert, 4), buf(out8, 8)},
       VaelCounts(2, 1)},
      {"Start with no argument array", 0, {}, VaelCounts(2, 0)},
      {"Start whose input points nowhere", 0, {buf(nullptr, 12), buf(cert, 4)}, VaelCounts(2, 0)},
      {"Start whose bundle points nowhere", 0, {buf(in12, 12), buf(nullptr, 4)}, VaelCounts(2, 0)},
      {"AddDataItem with two inputs", 1, {buf(in8, 8), buf(in8, 8)}, VaelCounts(2, 0)},
      {"AddDataItem with no argument array", 1, {}, VaelCounts(3, 0)},
      {"AddDataItem whose data points nowhere",
       1,
       {buf(in8, 8), buf(nullptr, 0), buf(nullptr, 5)},
       VaelCounts(3, 0)},
      {"GetSize into 16 bytes", 2, {buf(out16, 16)}, VaelCounts(0, 1)},
      {"GetSize into 4 bytes", 2, {buf(out16, 4)}, VaelCounts(0, 1)},
      {"GetSize as an input", 2, {buf(out8, 8)}, VaelCounts(1, 0)},
      {"GetSize into no memory", 2, {buf(nullptr, 8)}, VaelCounts(0, 1)},
      {"GetBytes into no memory", 3, {buf(in8, 8), buf(nullptr, 16)}, VaelCounts(1, 1)},
      {"GetBytes with a 4-byte offset", 3, {buf(in4, 4), buf(out16, 16)}, VaelCounts(1, 1)},
      {"GetBytes with counts word 16", 3, {buf(out16, 16)}, VaelCounts(0, 1)},
      {"op 5 with a 4-byte input", 5, {buf(in4, 4)}, VaelCounts(1, 0)},
      {"op 5 with counts word 2", 5, {buf(in8, 8), buf(in8, 8)}, VaelCounts(2, 0)},
      {"op 5 whose input points nowhere", 5, {buf(nullptr, 8)}, VaelCounts(1, 0)},
      {"operation 6", 6, {}, 0},
      {"operation 9", 9, {}, 0},
      {"operation 1000", 1000, {}, 0},
      {"operation 65533", 65533, {}, 0},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> before(sizeof(SvcCtx));
    // Comparing raw bytes, padding included, works because both sides come from the same object in
    // place. The cases share that object, so a change made by one would otherwise carry into the
    // next.
    std::memcpy(before.data(), &ctx(), sizeof(SvcCtx));
    EXPECT_EQ(call(c.op, c.args, c.counts), LUMIO_ERR_BAD_REQUEST) << c.what;
    EXPECT_EQ(std::memcmp(before.data(), &ctx(), sizeof(SvcCtx)), 0) << c.what;
  }
  EXPECT_EQ(creds.others, 0) << "no handler may have run";
}

TEST_F(Dispatch, FinishTakesAnyCountsWord) {
  EXPECT_EQ(call(4, {}, 0), LUMIO_OK);
  uint8_t b[8] = {};
  EXPECT_EQ(call(4, {buf(b, 8), buf(b, 8)}, 17), LUMIO_OK);
  // Word 17 with a null array: reading an argument here would go through a null pointer.
  EXPECT_EQ(call(4, {}, 17), LUMIO_OK) << "Finish never looks at its arguments";
}

// GetSize writes the client's size output only when it produced a token.
TEST_F(Dispatch, FailedGetSizeLeavesTheSizeAlone) {
  // Distinct nonzero bytes, so that a cleared or partly written output shows up as well as a full
  // one.
  const uint8_t pattern[8] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
  uint8_t out[8];
  struct Case {
    const char *what;
    uint32_t op;
  } cases[] = {{"GetSize before any Start", 2}, {"after Finish", 4}};
  // In the second row op is the call made first, Finish, and GetSize follows in both rows. The
  // object carries over between rows, and neither leaves it with a token.
  for (const Case &c : cases) {
    if (c.op != 2) {
      ASSERT_EQ(call(c.op, {}, 0), LUMIO_OK);
    }
    std::memcpy(out, pattern, sizeof out);
    EXPECT_NE(call(2, {buf(out, 8)}, VaelCounts(0, 1)), LUMIO_OK) << c.what;
    EXPECT_EQ(std::memcmp(out, pattern, sizeof out), 0) << c.what << ": output untouched";
  }
}

TEST_F(Dispatch, UpperSixteenBitsOfTheOpAreIgnored) {
  uint8_t out16[16] = {};
  EXPECT_EQ(call(65536 + 2, {buf(out16, 16)}, VaelCounts(0, 1)), LUMIO_ERR_BAD_REQUEST)
      << "acts as GetSize";
  // 0x70004 keeps 4 in its low half. An unknown operation would give LUMIO_ERR_BAD_REQUEST, so
  // LUMIO_OK shows that the upper bits were dropped.
  EXPECT_EQ(call(0x70000 + 4, {}, 0), LUMIO_OK) << "acts as Finish";
}

TEST(TokenObject, RetainReleaseAndCredentialsLifetime) {
  host::reset_all();
  FakeCreds creds;
  VaelObject a{}, b{};
  ASSERT_EQ(tz_module_open(LUMIO_SERVICE_ID, FakeCreds::invoke, &creds, &a), LUMIO_OK);
  ASSERT_EQ(tz_module_open(LUMIO_SERVICE_ID, FakeCreds::invoke, &creds, &b), LUMIO_OK);
  EXPECT_NE(a.context, b.context) << "two opens, two independent objects";
  EXPECT_EQ(static_cast<TokenObject *>(a.context)->refs, 1u);
  // Both objects use the same fake, so its counts add up across them: two retains here, one
  // release when a goes and two when b follows.
  EXPECT_EQ(creds.retains, 2);

  // The extra reference stays within the token object: refs goes from 1 to 2 and back, and the
  // credentials see no release until it reaches 0.
  EXPECT_EQ(a.invoke(a.context, VAEL_OP_RETAIN, nullptr, 0), LUMIO_OK);
  EXPECT_EQ(a.invoke(a.context, VAEL_OP_RELEASE, nullptr, 0), LUMIO_OK);
  EXPECT_EQ(static_cast<TokenObject *>(a.context)->refs, 1u) << "still alive";
  EXPECT_EQ(creds.releases, 0);
  // From here a.context points to freed memory and must not be read again.
  EXPECT_EQ(a.invoke(a.context, VAEL_OP_RELEASE, nullptr, 0), LUMIO_OK);
  EXPECT_EQ(creds.releases, 1) << "the last release lets go of the credentials once";
  EXPECT_EQ(b.invoke(b.context, VAEL_OP_RELEASE, nullptr, 0), LUMIO_OK);
  EXPECT_EQ(creds.releases, 2);
  EXPECT_EQ(creds.others, 0);
  EXPECT_EQ(host::heap().current(), 0u);
}

TEST(TokenObject, OpenWithoutCredentialsObjectAndOtherServices) {
  host::reset_all();
  // Junk in both fields makes the nulls below prove that the failed open cleared them. It is never
  // invoked.
  VaelObject o{reinterpret_cast<VaelInvokeFn>(1), reinterpret_cast<void *>(1)};
  EXPECT_EQ(tz_module_open(77, nullptr, nullptr, &o), LUMIO_ERR_BAD_REQUEST);
  EXPECT_EQ(o.invoke, nullptr);
  EXPECT_EQ(o.context, nullptr);

  // With no credentials object, both open and the final release must skip the calls to it, as
  // there is no function to call.
  ASSERT_EQ(tz_module_open(LUMIO_SERVICE_ID, nullptr, nullptr, &o), LUMIO_OK);
  EXPECT_EQ(o.invoke(o.context, VAEL_OP_RELEASE, nullptr, 0), LUMIO_OK);
  EXPECT_TRUE(host::logs().contains("LumioTokenApp Service - uid: 78"));
}

TEST(TokenObject, OpenFailsCleanlyWithoutMemory) {
  host::reset_all();
  FakeCreds creds;
  VaelObject o{nullptr, reinterpret_cast<void *>(7)};
  // The count starts at 1, so the very first allocation fails.
  host::faults().fail_alloc_after(1);
  EXPECT_EQ(tz_module_open(LUMIO_SERVICE_ID, FakeCreds::invoke, &creds, &o), LUMIO_ERR_NO_MEMORY);
  EXPECT_EQ(o.context, reinterpret_cast<void *>(7)) << "out slot untouched";
  // A retain taken before the failed allocation would have no object left to release it.
  EXPECT_EQ(creds.retains, 0);
}

TEST(TokenObject, EntryPointsLog) {
  host::reset_all();
  tz_app_init();
  tz_app_shutdown();
  tz_app_cmd_handler(nullptr, 0, nullptr, 0);
  // Three calls but two lines: the command handler must take null arguments and log nothing. The
  // assertion guards the indexing below.
  ASSERT_EQ(host::logs().lines().size(), 2u);
  EXPECT_NE(host::logs().lines()[0].find("LumioToken TA Start 3.0"), std::string::npos);
  EXPECT_NE(host::logs().lines()[1].find("LumioToken TA Shutdown"), std::string::npos);
}

}  // namespace
