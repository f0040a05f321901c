// Entry points and the TA's packaging properties.
#include "shell/entry.h"

#include "base/freestanding.h"
#include "context/result.h"
#include "platform/log.h"
#include "shell/token_object.h"

// TA properties, read by the TEE OS when it loads the image.
LT_EXPORT const char TA_APP_NAME[] = "lumiotoken";
LT_EXPORT const char ta_version[] = "1.0";
LT_EXPORT const char ta_description[] = "None";
// 7c1e4a2b-9d3f-4e61-8a05-3b6f2d9c1e78
LT_EXPORT const uint8_t TA_UUID[16] = {0x7c, 0x1e, 0x4a, 0x2b, 0x9d, 0x3f, 0x4e, 0x61,
                                       0x8a, 0x05, 0x3b, 0x6f, 0x2d, 0x9c, 0x1e, 0x78};
LT_EXPORT const uint64_t ta_acceptBufSize = 20480;
LT_EXPORT const uint64_t ta_stackSize = 30720;
LT_EXPORT const uint64_t ta_heapSize = 163840;
LT_EXPORT const uint8_t ta_cryptoSelfTest = 0;
LT_EXPORT const uint8_t ta_multiSession = 1;
LT_EXPORT const uint8_t ta_filesNoPersist = 0;
LT_EXPORT const uint64_t TA_MAX_STORAGE_FILES = 60;
LT_EXPORT const uint64_t ta_minExecTimeout = 800;
LT_EXPORT const uint64_t ta_minWaitTimeout = 50;
LT_EXPORT const uint32_t TA_CUSTOM_PROPERTIES_NUM = 0;
LT_EXPORT const uint8_t ta_customProperties[1] = {0};
// n: name; p: the platform privileges behind the services the TA calls
// (crypto, secure storage, fuses, configuration, listener, secure channel,
// service objects); s: served service IDs in hex; u: the UUID above.
LT_EXPORT const char TA_METADATA[102] =
    "n=lumiotoken;p=crypto,sfs,fuse,cfg,listener,sc,svc;s=4e;u=7c1e4a2b9d3f4e618a053b6f2d9c1e78";

// The version the start-up message announces.
constexpr int kStartMessageMajor = 3;
constexpr int kStartMessageMinor = 0;

// Unguarded itself: the guard changes while this frame is live.
__attribute__((no_stack_protector)) void tz_app_init(void) {
  // The image's stack guard gets its random value before any guarded frame runs.
  if (lumiot_seed_stack_guard != nullptr) lumiot_seed_stack_guard();
  LT_LOG("LumioToken TA Start %d.%d", kStartMessageMajor, kStartMessageMinor);
}

void tz_app_shutdown(void) {
  LT_LOG("LumioToken TA Shutdown");
}

void tz_app_cmd_handler(void *, uint32_t, void *, uint32_t) {}

int32_t tz_module_open(uint32_t serviceId, VaelInvokeFn credInvoke, void *credContext,
                       VaelObject *out) {
  LT_LOG("LumioTokenApp Service - uid: %d", static_cast<int>(serviceId));
  if (out == nullptr) return static_cast<int32_t>(LUMIO_ERR_BAD_REQUEST);
  if (serviceId == LUMIO_SERVICE_ID) {
    return static_cast<int32_t>(CLumioTokenApp_open(credInvoke, credContext, out));
  }
  *out = VaelObject{nullptr, nullptr};
  return static_cast<int32_t>(LUMIO_ERR_BAD_REQUEST);
}
