// The TA image as the TEE OS would meet it: loaded on AArch64 with every
// import bound to the platform, driven through its exported entry points.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "context/result.h"
#include "platform/host/control/control.h"
#include "shell/entry.h"
#include "shell/token_object.h"

namespace {

using InitFn = void (*)(void);
using OpenFn = int32_t (*)(uint32_t, VaelInvokeFn, void *, VaelObject *);

// The load handle and the entry points resolved from it, all null until image() has filled them.
// Nothing here closes the handle, so the pointers stay usable in later tests.
struct Image {
  void *handle = nullptr;
  InitFn init = nullptr, shutdown = nullptr;
  OpenFn open = nullptr;
  VaelInvokeFn invoke = nullptr;

  template <typename T>
  T sym(const char *name) {
    // dlsym gives null for a name the image does not export, and this passes the null on. The
    // tests depend on that both ways: an entry point must be non-null, and a hidden runtime helper
    // must be null.
    return reinterpret_cast<T>(dlsym(handle, name));
  }
};

// Loads the image on the first call and hands the same one to later tests. After a failed load the
// handle is still null, so the next call tries again; callers must check a pointer before they
// call through it.
Image &image() {
  static Image img;
  if (img.handle == nullptr) {
    // RTLD_NOW: every import must bind at load time, as the TEE OS binds them.
    img.handle = dlopen(LT_IMAGE_PATH, RTLD_NOW | RTLD_LOCAL);
    // ADD_FAILURE is used because a fatal ASSERT needs a function that returns void, and this one
    // returns a reference.
    if (img.handle == nullptr) ADD_FAILURE() << "dlopen: " << dlerror();
    if (img.handle == nullptr) return img;
    img.init = img.sym<InitFn>("tz_app_init");
    img.shutdown = img.sym<InitFn>("tz_app_shutdown");
    img.open = img.sym<OpenFn>("tz_module_open");
    img.invoke = img.sym<VaelInvokeFn>("CLumioTokenApp_invoke");
  }
  return img;
}

// A credentials object that counts retains and releases and answers 0 to any operation, so a test
// can see when the token object takes and drops its reference.
struct FakeCreds {
  int retains = 0, releases = 0;
  static int32_t invoke(void *ctx, uint32_t op, VaelArg *, uint32_t) {
    auto *self = static_cast<FakeCreds *>(ctx);
    if (op == VAEL_OP_RETAIN) self->retains++;
    if (op == VAEL_OP_RELEASE) self->releases++;
    return 0;
  }
};

// A line matches when it starts with func and a bracket and has text directly after "]: ". What
// stands between the brackets is ignored, and text need only be the beginning of the message.
bool logged(const std::string &func, const std::string &text) {
  for (const auto &l : host::logs().lines())
    if (l.rfind(func + "[", 0) == 0 && l.find("]: " + text) != std::string::npos) return true;
  return false;
}

TEST(Image, LoadsWithEveryImportBoundAndHoldsItsProperties) {
  Image &img = image();
  ASSERT_NE(img.handle, nullptr);
  ASSERT_NE(img.init, nullptr);
  ASSERT_NE(img.shutdown, nullptr);
  ASSERT_NE(img.open, nullptr);
  ASSERT_NE(img.invoke, nullptr);
  ASSERT_NE(img.sym<void *>("tz_app_cmd_handler"), nullptr);
  EXPECT_STREQ(img.sym<const char *>("TA_APP_NAME"), "lumiotoken");
  // 163840 is 160 KiB and 30720 is 30 KiB.
  EXPECT_EQ(*img.sym<const uint64_t *>("ta_heapSize"), 163840u);
  EXPECT_EQ(*img.sym<const uint64_t *>("ta_stackSize"), 30720u);
  // The runtime pieces stay inside the image, out of the loader's reach.
  for (const char *hidden : {"memcpy", "memmove", "memset", "memcmp", "strlen", "__stack_chk_guard",
                             "__stack_chk_fail", "lumiot_seed_stack_guard"})
    EXPECT_EQ(img.sym<void *>(hidden), nullptr) << hidden;
}

TEST(Image, InitSeedsTheStackGuardThenLogs) {
  Image &img = image();
  ASSERT_NE(img.init, nullptr);
  host::reset_all();
  img.init();
  EXPECT_EQ(host::faults().calls("vael_prng_getdata"), 1u);
  EXPECT_TRUE(logged("tz_app_init", "LumioToken TA Start 3.0"));
  img.shutdown();
  EXPECT_TRUE(logged("tz_app_shutdown", "LumioToken TA Shutdown"));
}

TEST(Image, InitWithoutRandomBytesSaysSoAndCarriesOn) {
  Image &img = image();
  ASSERT_NE(img.init, nullptr);
  host::reset_all();
  host::faults().fail("vael_prng_getdata");
  img.init();
  EXPECT_TRUE(logged("lumiot_seed_stack_guard", "no random bytes for the stack guard"));
  EXPECT_TRUE(logged("tz_app_init", "LumioToken TA Start 3.0"));
}

TEST(Image, TokenObjectThroughTheEntryPoints) {
  Image &img = image();
  ASSERT_NE(img.open, nullptr);
  host::reset_all();
  FakeCreds creds;
  VaelObject obj{};
  ASSERT_EQ(img.open(LUMIO_SERVICE_ID, FakeCreds::invoke, &creds, &obj), LUMIO_OK);
  EXPECT_EQ(obj.invoke, img.invoke);
  EXPECT_TRUE(logged("tz_module_open", "LumioTokenApp Service - uid: 78"));
  EXPECT_EQ(creds.retains, 1);

  // Zero-filled by the image's own memset, apart from what the open sets.
  auto *rec = static_cast<TokenObject *>(obj.context);
  EXPECT_EQ(rec->refs, 1u);
  EXPECT_EQ(rec->ctx.credentials.context, &creds);
  // The comparison covers whole records, padding included, so the expected one is cleared with
  // memset before its fields are set.
  TokenObject expect;
  std::memset(&expect, 0, sizeof expect);
  expect.refs = 1;
  expect.ctx.credentials = VaelObject{FakeCreds::invoke, &creds};
  EXPECT_EQ(std::memcmp(rec, &expect, sizeof expect), 0);

  uint64_t size = 0;
  VaelArg out{};
  out.b = VaelBuf{&size, sizeof size};
  // An object just opened refuses an unknown operation and a size request, but accepts FINISH.
  EXPECT_EQ(obj.invoke(obj.context, 9, nullptr, 0), static_cast<int32_t>(LUMIO_ERR_BAD_REQUEST));
  EXPECT_EQ(obj.invoke(obj.context, LUMIO_OP_GET_SIZE, &out, VaelCounts(1, 0)),
            static_cast<int32_t>(LUMIO_ERR_BAD_REQUEST));
  EXPECT_EQ(obj.invoke(obj.context, LUMIO_OP_FINISH, nullptr, 0), LUMIO_OK);

  // The reference count goes from 1 to 2, back to 1, then to 0. The credentials are released at
  // the last step, which also frees the record, so neither obj nor rec may be used after it.
  EXPECT_EQ(obj.invoke(obj.context, VAEL_OP_RETAIN, nullptr, 0), LUMIO_OK);
  EXPECT_EQ(obj.invoke(obj.context, VAEL_OP_RELEASE, nullptr, 0), LUMIO_OK);
  EXPECT_EQ(creds.releases, 0);
  EXPECT_EQ(obj.invoke(obj.context, VAEL_OP_RELEASE, nullptr, 0), LUMIO_OK);
  EXPECT_EQ(creds.releases, 1);
  EXPECT_EQ(host::heap().current(), 0u);
}

TEST(Image, OtherServicesAndNoMemory) {
  Image &img = image();
  ASSERT_NE(img.open, nullptr);
  host::reset_all();
  // Both fields start non-null, so the nulls expected below can only come from the open call.
  VaelObject obj{reinterpret_cast<VaelInvokeFn>(1), &obj};
  EXPECT_EQ(img.open(77, nullptr, nullptr, &obj), static_cast<int32_t>(LUMIO_ERR_BAD_REQUEST));
  EXPECT_EQ(obj.invoke, nullptr);
  EXPECT_EQ(obj.context, nullptr);

  host::faults().fail_alloc_after(1);
  VaelObject untouched{reinterpret_cast<VaelInvokeFn>(1), &untouched};
  EXPECT_EQ(img.open(LUMIO_SERVICE_ID, nullptr, nullptr, &untouched),
            static_cast<int32_t>(LUMIO_ERR_NO_MEMORY));
  // Running out of memory leaves the caller's context as it was, unlike the wrong service number
  // above, which clears it.
  EXPECT_EQ(untouched.context, &untouched);
  EXPECT_EQ(host::heap().current(), 0u);
}

}  // namespace
