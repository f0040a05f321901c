// The fuses and OEM force-disable list that the three-row test table
// (tests/claims/feature_table_test.inc) is checked against in whole tokens:
// FeatA and FeatC blown, FeatB not, "featc" force-disabled. Header-only.
#pragma once
#include "platform/host/peers/config_props.h"
#include "platform/host/services/fuse.h"

namespace lt_test {

inline void InstallTestTableDevice() {
  host::FuseConfig fuses;
  fuses.rows[0x100] = {0x1};  // FeatA blown
  fuses.rows[0x104] = {0x0};
  fuses.rows[0x108] = {0x100ull << 32};  // FeatC blown
  host::install_fuses(fuses);
  host::ConfigProps props;
  host::ConfigProperty force_disable;
  force_disable.type = host::kForceDisableType;
  force_disable.data = host::cbor_text_array({"featc"});
  props.props[host::kForceDisableProperty] = force_disable;
  host::install_config_props(props);
}

}  // namespace lt_test
