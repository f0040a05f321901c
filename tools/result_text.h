// What a token result means, one line per code of context/result.h.
#pragma once
#include <stdint.h>

#include <string>

namespace lt {

// The meaning of a token result, or nullptr for a code the TA never returns.
const char *ResultMeaning(uint32_t result);
// "33: client items exceed 65536 bytes"; unknown codes say so.
std::string ResultLine(int64_t result);

}  // namespace lt
