// The options word a client passes to Start, as it acts on the token.
#pragma once
#include <stdint.h>

constexpr uint64_t LUMIO_OPT_SIMULATED = 1ull << 0;  // fixed sample values instead of claims
constexpr uint64_t LUMIO_OPT_APP_CERT = 1ull << 1;   // application claim carries the caller's cert
constexpr uint64_t LUMIO_OPT_LOCATION = 1ull << 2;   // collect the location claim
constexpr uint64_t LUMIO_OPT_RTIC_REQUEST = 1ull << 3;  // passed to the runtime-integrity service
constexpr uint64_t LUMIO_OPT_SIM_FIXED_RECORD = 1ull << 6;  // simulated "ccrd" as a fixed record
constexpr uint64_t LUMIO_OPT_FEATURE_CONFIG = 1ull << 7;  // feature-configuration claim; raw DevID
constexpr uint64_t LUMIO_OPT_CMS = 1ull << 8;             // CMS path (set by Start unless bit 9)
constexpr uint64_t LUMIO_OPT_COSE = 1ull << 9;            // COSE path when bit 8 is clear
constexpr uint64_t LUMIO_OPT_FORBIDDEN = 1ull << 10;      // Start refuses it
constexpr uint64_t LUMIO_OPT_MINIMAL = 1ull << 31;  // no location/app/TA/feature claims; large RTIC
constexpr uint64_t LUMIO_OPT_NO_RTIC = 1ull << 60;  // no runtime-integrity claim
constexpr uint64_t LUMIO_OPT_TEST_KEYS = 1ull << 61;  // insecure test keys

// Signing key IDs that ask for the feature-configuration claim.
constexpr uint32_t LUMIO_KEY_ID_FEATURE_FIRST = 9;
constexpr uint32_t LUMIO_KEY_ID_FEATURE_LAST = 11;
