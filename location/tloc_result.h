// Results of the location listener commands.
#pragma once
#include <stdint.h>

constexpr uint32_t TLOC_OK = 0;
constexpr uint32_t TLOC_ERR_NOT_READY = 1;  // the listener answered TLOC_NOT_VALID_CMD
constexpr uint32_t TLOC_ERR_FAILURE = 3;
constexpr uint32_t TLOC_ERR_BAD_INPUT = 4;  // an output argument was missing

// Highest far-side status passed on as it is; anything above becomes a
// failure. The status word is not authenticated: the far side's 4 never
// stands for TLOC_ERR_BAD_INPUT, which is the TA's own finding.
constexpr uint32_t TLOC_MAX_PASSED_STATUS = 3;

// The command result for a status word from the far side: 0 stays 0, 1..3
// pass on, anything above is TLOC_ERR_FAILURE.
uint32_t TLOC_StatusResult(uint32_t status);
