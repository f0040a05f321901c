// A device's facts, as device.json holds them: its identity (what the
// device information service answers), fuse rows, OEM properties, the
// runtime-integrity report and a location fix; and their JSON text.
#pragma once
#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/peers/config_props.h"
#include "platform/host/peers/device_identity.h"
#include "platform/host/peers/location.h"

namespace host {

// An OEM configuration property: a list of names (type 17, the CBOR array of
// text strings the force-disable property carries) or raw bytes of a type.
struct OemProperty {
  std::optional<std::vector<std::string>> names;
  uint32_t type = kForceDisableType;
  std::vector<uint8_t> data;  // ignored when names is set
};

// What device.json holds.
struct DeviceFacts : DeviceIdentity {
  std::map<uint32_t, uint64_t> fuses;  // row address -> 64-bit row value
  std::map<std::string, OemProperty> oem_properties;
  // The runtime-integrity service's report (CBOR); none: a report built from
  // the TA's request word.
  std::optional<std::vector<uint8_t>> rtic_report;
  // The location engine's fix; none: no location listener in the rich OS. A
  // fix without a time gets the time of each request.
  std::optional<LocationFix> location;
};

// A number as device.json and the tools write it: "0x..." hexadecimal or
// plain decimal, the whole string, no sign.
bool parse_unsigned_text(const std::string &s, uint64_t *out);

// The built-in default device's facts.
DeviceFacts default_device_facts();
// device.json text of a facts (stable key order, two-space indent, final newline).
std::string device_facts_to_json(const DeviceFacts &facts);
// Parses device.json text. On failure false, and *error names the field
// ("\"hw_version\": expected an unsigned 32-bit integer").
bool device_facts_from_json(const std::string &text, DeviceFacts *facts, std::string *error);

}  // namespace host
