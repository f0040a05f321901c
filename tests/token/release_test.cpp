// The last release of a token object whose client never called Finish.
#include <gtest/gtest.h>

#include <vector>

#include "base/alloc.h"
#include "claims/credentials.h"
#include "context/result.h"
#include "platform/host/control/control.h"
#include "platform/host/peers/credentials.h"
#include "shell/entry.h"
#include "shell/token_object.h"

namespace {

VaelArg buf(void *p, uint64_t n) {
  VaelArg a{};
  a.b = VaelBuf{p, n};
  return a;
}

TEST(TokenObject, LastReleaseRunsFinishCleanUp) {
  host::reset_all();
  host::Credentials creds(host::rich_os_client_credentials());
  VaelObject o{};
  ASSERT_EQ(tz_module_open(LUMIO_SERVICE_ID, creds.object().invoke, creds.object().context, &o),
            LUMIO_OK);
  size_t certLen = 0;
  const uint8_t *cert = CredSample_Cert(&certLen);
  uint8_t startIn[12] = {};  // options 0, signing key ID 0
  std::vector<VaelArg> start = {buf(startIn, 12), buf(const_cast<uint8_t *>(cert), certLen)};
  ASSERT_EQ(o.invoke(o.context, LUMIO_OP_START, start.data(), VaelCounts(2, 0)), LUMIO_OK);
  uint8_t descriptor[24] = {1, 0, 0, 0, 1};  // text item, group 1
  char label[] = "Nonce";
  char data[] = "abc";
  std::vector<VaelArg> add = {buf(descriptor, 24), buf(label, sizeof label), buf(data, 3)};
  ASSERT_EQ(o.invoke(o.context, LUMIO_OP_ADD_DATA_ITEM, add.data(), VaelCounts(3, 0)), LUMIO_OK);
  SvcCtx &ctx = static_cast<TokenObject *>(o.context)->ctx;
  ctx.token.ptr = static_cast<uint8_t *>(_lumiot_malloc(16));  // as if GetSize had run
  ctx.token.len = 16;
  ASSERT_NE(ctx.recipientKey, nullptr);
  ASSERT_NE(ctx.items.first, nullptr);
  ASSERT_NE(ctx.creds.name.ptr, nullptr);

  const size_t held = host::heap().current();
  EXPECT_EQ(o.invoke(o.context, VAEL_OP_RETAIN, nullptr, 0), LUMIO_OK);
  EXPECT_EQ(o.invoke(o.context, VAEL_OP_RELEASE, nullptr, 0), LUMIO_OK);
  EXPECT_EQ(host::heap().current(), held) << "a release that leaves a reference frees nothing";
  EXPECT_EQ(o.invoke(o.context, VAEL_OP_RELEASE, nullptr, 0), LUMIO_OK);
  EXPECT_EQ(host::heap().current(), 0u) << "items, token bytes, key and credentials go too";
  EXPECT_EQ(host::heap().live_blocks(), 0u);
  EXPECT_EQ(creds.releases(), 1);
}

}  // namespace
