#include <charconv>
#include <cstdint>
#include <cstring>

#include "platform/host/control/control.h"

namespace host {

Faults &faults() {
  static Faults f;
  return f;
}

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
  for (Recent &r : recent_) r = Recent{};
}

uint64_t *Faults::counter(std::string_view point, bool built) {
  // Literals lie close together: the address's low bits and some higher ones
  // mixed, so that neighbours take different slots. A built name's slot is
  // an FNV-1a of its bytes.
  size_t slot = 0;
  if (built) {
    uint32_t h = 2166136261u;
    for (char c : point) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    slot = (h ^ (h >> 16)) % kRecent;
  } else {
    const uintptr_t at = reinterpret_cast<uintptr_t>(point.data());
    slot = ((at >> 3) ^ (at >> 10)) % kRecent;
  }
  Recent &r = recent_[slot];
  if (r.name != nullptr && *r.name == point) return r.count;
  auto c = calls_.find(point);
  if (c == calls_.end()) c = calls_.emplace(std::string(point), 0).first;
  r = Recent{&c->first, &c->second};  // elements stay put as the table grows
  return r.count;
}

bool Faults::should_fail(std::string_view prefix, std::string_view rest) {
  char name[96];
  if (prefix.size() + rest.size() > sizeof name)
    return should_fail(std::string(prefix).append(rest));
  std::memcpy(name, prefix.data(), prefix.size());
  std::memcpy(name + prefix.size(), rest.data(), rest.size());
  return count_and_check(std::string_view(name, prefix.size() + rest.size()), true);
}

bool Faults::should_fail(std::string_view point, uint32_t id) {
  char digits[12] = {':'};
  const char *end = std::to_chars(digits + 1, digits + sizeof digits, id).ptr;  // 10 at most
  return should_fail(point, std::string_view(digits, static_cast<size_t>(end - digits)));
}

bool Faults::should_fail(std::string_view point) {
  return count_and_check(point, false);
}

bool Faults::count_and_check(std::string_view point, bool built) {
  ++*counter(point, built);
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
