// A credentials object for tests: answers queries by key from a table.
#pragma once
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/invoke.h"

namespace lt_test {

struct FakeCredentials {
  std::map<std::string, std::vector<uint8_t>> answers;  // keys not here are refused
  // Answers from the second query of a key on (a caller that changes its mind).
  std::map<std::string, std::vector<uint8_t>> later_answers;
  // A size reported for a key instead of the real one (may exceed the capacity).
  std::map<std::string, uint64_t> reported_size;
  std::map<std::string, int> queries;
  int bad_calls = 0;

  VaelObject object() { return VaelObject{&Invoke, this}; }

  static int32_t Invoke(void *context, uint32_t op, VaelArg *args, uint32_t counts) {
    auto *self = static_cast<FakeCredentials *>(context);
    if (op == VAEL_OP_RETAIN || op == VAEL_OP_RELEASE) return 0;
    if (op != 1 || counts != VaelCounts(1, 1) || args == nullptr) {
      self->bad_calls++;
      return 1;
    }
    std::string key(static_cast<const char *>(args[0].b.ptr), args[0].b.size);
    int n = ++self->queries[key];
    VaelBuf &out = args[1].b;
    auto it = self->answers.find(key);
    if (it == self->answers.end()) {
      out.size = 0;
      return 1;
    }
    const std::vector<uint8_t> *value = &it->second;
    auto later = self->later_answers.find(key);
    if (n > 1 && later != self->later_answers.end()) value = &later->second;
    if (value->size() > out.size) {
      out.size = 0;
      return 1;
    }
    if (!value->empty()) std::memcpy(out.ptr, value->data(), value->size());
    auto rs = self->reported_size.find(key);
    out.size = rs != self->reported_size.end() ? rs->second : value->size();
    return 0;
  }
};

}  // namespace lt_test
