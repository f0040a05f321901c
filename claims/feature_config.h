// The feature-configuration claim "FeatureConfig" (group 3): which optional
// hardware features are switched on by their fuses, and which of those the
// OEM force-disables in its configuration.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "context/svc_ctx.h"

// One row of the built-in feature table.
struct FeatureConfig {
  const char *name;     // claim key, matched against the OEM's force-disable list
  uint32_t fuseRow;     // address of the fuse row carrying the feature's fuse
  uint32_t firstMask;   // feature bits in the row's first word (bits 0..31)
  uint32_t secondMask;  // feature bits in the row's second word (bits 32..63)
};

// The table and its row count are fixed at build time (see feature_config.cpp).
extern const FeatureConfig FEATURE_CONFIGS[];
extern const uint64_t NUM_FEATURE_CONFIGS;
// The claim's "fuses" mask has one bit per row.
constexpr uint64_t FEATURE_CONFIGS_MAX = 32;

constexpr const char *FEATURE_CLAIM_LABEL = "FeatureConfig";
constexpr const char *FEATURE_DISABLE_PROPERTY = "OEM_PRAX_force_disable_features";
constexpr uint32_t FEATURE_DISABLE_PROPERTY_TYPE = 17;  // a CBOR array of names
constexpr uint32_t FEATURE_DISABLE_PROPERTY_SELECTOR = 32;
constexpr uint32_t FEATURE_NAME_MAX = 50;  // names are shorter than this
// Result of a property read that failed or carried the wrong type.
constexpr uint32_t FEATURE_ERR_PROPERTY = 27;

// Adds the claim to list: nothing at all with an empty table, and nothing
// (result 0, logged) when the OEM's force-disable list cannot be read. Token
// result: 0; 10 out of memory; 4 or 12 (encoding); or the append's result.
uint32_t AddFeatureConfig(DIList *list);
uint32_t ProcessFeatureConfigReq(DIList *list);

// Reads property name into a new buffer of size + 8 bytes (header and data),
// which *out then owns. 0; 10 out of memory; 27 read failure, wrong type or a
// data length beyond the buffer. On failure *out is null.
uint32_t read_property(const char *name, uint32_t selector, uint32_t expectedType, uint32_t size,
                       uint8_t **out);

// The OEM's force-disable property value (null and 0 with an empty table).
uint32_t get_force_disabled_config(uint8_t **out);

// The OEM's force-disabled names: *names owns *count slots, each an owned
// NUL-terminated name or null. Empty on failure. 0, 10, 27 or the read's failure.
uint32_t get_force_disabled_features(char ***names, uint64_t *count);
// Frees what get_force_disabled_features handed out and empties it.
void free_force_disabled_features(char ***names, uint64_t *count);

// 1 when the row's feature fuse is blown; 0 when not, or when it cannot be read.
uint32_t is_fuse_blown(const FeatureConfig *row);

// 1 when the row's name is in the list (same length, ASCII case ignored).
uint32_t is_feature_force_disabled(const FeatureConfig *row, char *const *names, uint64_t count);
