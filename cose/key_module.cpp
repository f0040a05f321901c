/*
 * Finds a module's sequence by a linear search through a constant table, where the first matching
 * row wins. The copy handed out is shallow: its sequence pointers still refer to the
 * configuration's arrays.
 */
#include "cose/key_module.h"

#include "lt_cose_config.h"
#include "platform/log.h"

namespace {
constexpr uint32_t KEY_MODULE_PROD01 = 40960;
constexpr uint64_t PROD01_HEADER = 1;
}  // namespace

constinit const KeyModuleEntry g_list[] = {
    {KEY_MODULE_PROD01,
     {PROD01_HEADER, LT_CFG_PROD01_SEQ1, LT_CFG_PROD01_SEQ2, LT_CFG_PROD01_SEQ1_LEN,
      LT_CFG_PROD01_SEQ2_LEN, nullptr, 0}},
};
// Derived from the array, so an added row is searched without further changes.
constinit const uint32_t g_list_count = sizeof g_list / sizeof g_list[0];

bool get_key_module(uint32_t moduleId, KeyModuleSequence *out) {
  for (uint32_t i = 0; i < g_list_count; i++) {
    if (g_list[i].moduleId != moduleId) continue;
    *out = g_list[i].sequence;
    vael_log(VAEL_LOG_LEVEL, "[Success]Found module sequence for id: %d",
             static_cast<int>(moduleId));
    return true;
  }
  vael_log(VAEL_LOG_LEVEL, "[Error]No module sequence available for id: %d",
           static_cast<int>(moduleId));
  return false;
}
