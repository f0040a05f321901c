#include "platform/services.h"

#include <string>

#include "platform/host/control/control.h"

namespace host {

Services &services() {
  static Services s;
  return s;
}

int Services::open(uint32_t id, VaelObject *out, bool singleton) {
  constexpr int kNoSuchService = -1;
  constexpr int kOpenFailed = -2;
  if (out == nullptr) return kOpenFailed;
  *out = VaelObject{nullptr, nullptr};
  const char *kind = singleton ? "vael_open_singleton" : "vael_open";
  if (faults().should_fail(kind) || faults().should_fail(kind, id)) return kOpenFailed;
  auto &table = singleton ? singletons_ : services_;
  auto it = table.find(id);
  if (it == table.end()) return kNoSuchService;
  return it->second(out);
}

}  // namespace host

extern "C" int vael_open(uint32_t service_id, VaelObject *out) {
  return host::services().open(service_id, out, false);
}

extern "C" int vael_open_singleton(uint32_t service_id, VaelObject *out) {
  return host::services().open(service_id, out, true);
}
