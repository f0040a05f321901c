// A little CBOR for the emulated services' answers: item heads and text.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace host {

// Appends the head of an item of major type `major` (0..7) and argument n in
// its shortest form.
void cbor_head(std::vector<uint8_t> &out, uint8_t major, uint64_t n);
// Appends a text string.
void cbor_text(std::vector<uint8_t> &out, const std::string &s);

}  // namespace host
