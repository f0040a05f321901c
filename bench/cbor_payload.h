// A token payload taken apart with the TA's decoder into a list of encoder
// calls, so that the encoder can be timed making exactly these bytes again.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "cbor/decode.h"
#include "cbor/encode.h"

namespace bench {

struct EncodeStep {
  UCBORDecodedItem item;   // what to add; strings are views into the payload
  std::string text_label;  // NUL-terminated copy of a text label
  uint8_t level;           // nesting level in the payload map
  uint8_t wrap;            // UCBOR_WRAP_IN_BYTES: a group map carried as a byte string
  uint32_t members;        // containers: members that follow
};

struct Payload {
  std::vector<uint8_t> bytes;                // the payload map {1: h'..', 3: h'..', 4: h'..'}
  std::vector<std::vector<uint8_t>> groups;  // the group maps inside it
  std::vector<EncodeStep> steps;
  size_t items = 0;  // items the decoder returns for the payload and its group maps
};

// The payload of a COSE_Sign1; false if it is not one or does not decode.
bool PayloadFromSign1(const uint8_t *sign1, size_t length, Payload *out);

// One whole decoding pass over the payload and every group map; false on a
// decoding error.
bool DecodePayload(const Payload &p);

// Replays the steps into area (null: a size-only pass); the finished length,
// or 0 on an encoding error.
size_t EncodePayload(const Payload &p, uint8_t *area, size_t size);

}  // namespace bench
