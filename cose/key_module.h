// The module sequences this TA carries for the key service, by key module ID.
#pragma once
#include <stdint.h>

// Handed to the key service unchanged; the TA never interprets the sequences.
struct KeyModuleSequence {
  uint64_t header;  // its first 4 bytes (little-endian) are sent
  const uint8_t *seq1;
  const uint8_t *seq2;
  uint64_t seq1Len;
  uint64_t seq2Len;
  const uint8_t *seq3;
  uint64_t seq3Len;
};

struct KeyModuleEntry {
  uint32_t moduleId;
  KeyModuleSequence sequence;
};

// The key module table.
extern const KeyModuleEntry g_list[];
extern const uint32_t g_list_count;

// Copies the sequence of moduleId into *out; false (logged) when there is none.
bool get_key_module(uint32_t moduleId, KeyModuleSequence *out);
