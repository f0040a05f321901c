#include <cstdint>

#include "platform/host/control.h"

namespace host {

Faults &faults() {
  static Faults f;
  return f;
}

// An nth of 0 means the next call, and times of 0 fails every call from the nth on until cleared.
// With nth 3 and times 2, calls 1 and 2 after arming pass, 3 and 4 fail, and the point is then
// disarmed.
void Faults::fail(std::string_view point, uint32_t nth, uint32_t times) {
  armed_[std::string(point)] = Arm{nth == 0 ? 1 : nth, times};
}

void Faults::clear(std::string_view point) {
  auto it = armed_.find(point);
  if (it != armed_.end()) armed_.erase(it);
}

void Faults::reset() {
  armed_.clear();
  calls_.clear();
  // These entries point into calls_, so they must not outlive its elements.
  for (Recent &r : recent_) r = Recent{};
}

uint64_t *Faults::counter(std::string_view point) {
  // Literals lie close together: the address's low bits and some higher ones
  // mixed, so that neighbours take different slots.
  const uintptr_t at = reinterpret_cast<uintptr_t>(point.data());
  Recent &r = recent_[((at >> 3) ^ (at >> 10)) % kRecent];
  if (r.name != nullptr && *r.name == point) return r.count;
  auto c = calls_.find(point);
  if (c == calls_.end()) c = calls_.emplace(std::string(point), 0).first;
  r = Recent{&c->first, &c->second};  // elements stay put as the table grows
  return r.count;
}

bool Faults::should_fail(std::string_view point) {
  ++*counter(point);
  if (armed_.empty()) return false;
  auto it = armed_.find(point);
  if (it == armed_.end()) return false;
  Arm &a = it->second;
  if (a.countdown > 1) {
    a.countdown--;
    return false;
  }
  if (a.times == 1) {
    armed_.erase(it);
  } else if (a.times > 1) {
    a.times--;
  }
  return true;
}

uint64_t Faults::calls(std::string_view point) const {
  auto it = calls_.find(point);
  return it == calls_.end() ? 0 : it->second;
}

std::map<std::string, uint64_t> Faults::all_calls() const {
  return std::map<std::string, uint64_t>(calls_.begin(), calls_.end());
}

}  // namespace host
