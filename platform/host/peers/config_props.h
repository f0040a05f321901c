// Emulated configuration properties for vael_cfg_getpropval.
#pragma once
#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace host {

// The OEM's list of force-disabled features: data type 17, a CBOR array of
// byte or text strings.
constexpr const char *kForceDisableProperty = "OEM_PRAX_force_disable_features";
constexpr uint32_t kForceDisableType = 17;

struct ConfigProperty {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  // Data length written into the header instead of data.size() (a platform
  // that misreports it).
  std::optional<uint32_t> header_length;
  int result = 0;  // non-zero: the read fails with this
};

struct ConfigProps {
  std::map<std::string, ConfigProperty> props;  // unknown names fail the read
};

struct ConfigPropCall {
  std::string name;
  uint32_t selector, flags, size;
};

// Sets the properties and clears the call log. A fault on
// "vael_cfg_getpropval" fails one read with a non-zero result.
void install_config_props(ConfigProps cfg = {});
ConfigProps &config_props();
const std::vector<ConfigPropCall> &config_prop_calls();

// A CBOR array of text strings, the usual form of the force-disable list.
std::vector<uint8_t> cbor_text_array(const std::vector<std::string> &names);

}  // namespace host
