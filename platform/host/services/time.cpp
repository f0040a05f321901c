#include "platform/time.h"

#include <ctime>

#include "platform/host/control/control.h"

namespace host {

Clock &clock() {
  static Clock c;
  return c;
}

void Clock::advance_ms(uint64_t ms) {
  if (!uptime_) uptime_ = uptime_ms();
  *uptime_ += ms;
}

uint64_t Clock::uptime_ms() const {
  if (uptime_) return *uptime_;
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

bool Clock::utc(uint32_t *seconds, uint32_t *nanoseconds) const {
  if (utc_) {
    *seconds = utc_->first;
    *nanoseconds = utc_->second;
    return true;
  }
  timespec ts{};
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return false;
  *seconds = static_cast<uint32_t>(ts.tv_sec);
  *nanoseconds = static_cast<uint32_t>(ts.tv_nsec);
  return true;
}

}  // namespace host

extern "C" uint64_t vael_get_uptime(void) {
  return host::clock().uptime_ms();
}

extern "C" int time_getutcsec(VaelUtcTime *out) {
  constexpr int kClockFailed = -1;
  if (out == nullptr || host::faults().should_fail("time_getutcsec")) return kClockFailed;
  return host::clock().utc(&out->seconds, &out->nanoseconds) ? 0 : kClockFailed;
}
