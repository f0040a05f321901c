#include "platform/host/device/facts.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

namespace host {
namespace {

using json = nlohmann::ordered_json;

// The fields of device.json, in the order they are written.
constexpr const char *kFields[] = {"hw_id",          "hw_version",  "oem_id",    "pk_hash",
                                   "os_version",     "fw_version",  "device_id", "fuses",
                                   "oem_properties", "rtic_report", "location"};

// Hex and integers.

std::string hex(const std::vector<uint8_t> &b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s.push_back(digits[x >> 4]);
    s.push_back(digits[x & 15]);
  }
  return s;
}

std::string hex_number(uint64_t v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%0*llx", width, static_cast<unsigned long long>(v));
  return buf;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parse_hex_bytes(const std::string &s, std::vector<uint8_t> *out) {
  if (s.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

// Reading fields.

struct Reader {
  std::string *error;

  bool fail(const std::string &field, const std::string &what) {
    *error = "\"" + field + "\": " + what;
    return false;
  }

  bool unsigned_number(const json &v, const std::string &field, uint64_t max, const char *what,
                       uint64_t *out) {
    uint64_t x = 0;
    if (v.is_number_unsigned()) {
      x = v.get<uint64_t>();
    } else if (v.is_number_integer()) {
      return fail(field, std::string("expected ") + what + ", not a negative number");
    } else if (v.is_string()) {
      if (!parse_unsigned_text(v.get<std::string>(), &x))
        return fail(field,
                    std::string("expected ") + what + " (a number, \"0x...\" or decimal text)");
    } else {
      return fail(field, std::string("expected ") + what);
    }
    if (x > max) return fail(field, std::string("expected ") + what + ", value too large");
    *out = x;
    return true;
  }

  bool text(const json &v, const std::string &field, std::string *out) {
    if (!v.is_string()) return fail(field, "expected a text string");
    *out = v.get<std::string>();
    return true;
  }

  bool hex_bytes(const json &v, const std::string &field, std::vector<uint8_t> *out) {
    if (!v.is_string() || !parse_hex_bytes(v.get<std::string>(), out))
      return fail(field, "expected bytes as a string of hexadecimal digit pairs");
    return true;
  }

  bool number(const json &v, const std::string &field, double *out) {
    if (!v.is_number()) return fail(field, "expected a number");
    *out = v.get<double>();
    if (!std::isfinite(*out)) return fail(field, "expected a finite number");
    return true;
  }
};

bool read_location(Reader &r, const json &v, LocationFix *fix) {
  if (!v.is_object()) return r.fail("location", "expected an object or null");
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string key = it.key();
    const std::string field = "location." + key;
    const json &x = it.value();
    if (x.is_null()) continue;  // an absent field
    double d = 0;
    uint64_t u = 0;
    if (key == "latitude" || key == "longitude") {
      if (!r.number(x, field, &d)) return false;
      (key == "latitude" ? fix->latitude : fix->longitude) = d;
    } else if (key == "accuracy" || key == "altitude" || key == "bearing" || key == "speed") {
      if (!r.number(x, field, &d)) return false;
      if (std::fabs(d) > std::numeric_limits<float>::max())
        return r.fail(field, "expected a number within single precision");
      const float f = static_cast<float>(d);
      if (key == "accuracy")
        fix->accuracy = f;
      else if (key == "altitude")
        fix->altitude = f;
      else if (key == "bearing")
        fix->bearing = f;
      else
        fix->speed = f;
    } else if (key == "technology") {
      if (!r.unsigned_number(x, field, UINT32_MAX, "an unsigned 32-bit integer", &u)) return false;
      fix->technology = static_cast<uint32_t>(u);
    } else if (key == "utc_ms") {
      if (!r.unsigned_number(x, field, UINT64_MAX, "milliseconds since 1970", &u)) return false;
      fix->utc_ms = u;
    } else {
      return r.fail(field, "unknown field");
    }
  }
  return true;
}

bool read_oem_property(Reader &r, const std::string &name, const json &v, OemProperty *p) {
  const std::string field = "oem_properties." + name;
  if (v.is_array()) {
    std::vector<std::string> names;
    for (size_t i = 0; i < v.size(); i++) {
      std::string s;
      if (!r.text(v[i], field + "[" + std::to_string(i) + "]", &s)) return false;
      names.push_back(std::move(s));
    }
    p->names = std::move(names);
    p->type = kForceDisableType;
    return true;
  }
  if (!v.is_object()) return r.fail(field, "expected a list of names or {\"type\", \"data\"}");
  for (auto it = v.begin(); it != v.end(); ++it)
    if (it.key() != "type" && it.key() != "data")
      return r.fail(field + "." + it.key(), "unknown field");
  if (!v.contains("type")) return r.fail(field + ".type", "missing");
  if (!v.contains("data")) return r.fail(field + ".data", "missing");
  uint64_t type = 0;
  if (!r.unsigned_number(v["type"], field + ".type", UINT32_MAX, "an unsigned 32-bit integer",
                         &type))
    return false;
  p->type = static_cast<uint32_t>(type);
  return r.hex_bytes(v["data"], field + ".data", &p->data);
}

json location_to_json(const LocationFix &f) {
  json j = json::object();
  if (f.latitude) j["latitude"] = *f.latitude;
  if (f.longitude) j["longitude"] = *f.longitude;
  if (f.accuracy) j["accuracy"] = *f.accuracy;
  if (f.technology) j["technology"] = *f.technology;
  if (f.utc_ms) j["utc_ms"] = *f.utc_ms;
  if (f.altitude) j["altitude"] = *f.altitude;
  if (f.bearing) j["bearing"] = *f.bearing;
  if (f.speed) j["speed"] = *f.speed;
  return j;
}

}  // namespace

bool parse_unsigned_text(const std::string &s, uint64_t *out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    if (s.size() > 18) return false;
    for (size_t i = 2; i < s.size(); i++) {
      int d = hex_digit(s[i]);
      if (d < 0) return false;
      v = v << 4 | static_cast<uint64_t>(d);
    }
  } else {
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      uint64_t d = static_cast<uint64_t>(c - '0');
      if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return false;
      v = v * 10 + d;
    }
  }
  *out = v;
  return true;
}

DeviceFacts default_device_facts() {
  DeviceFacts s;
  s.oem_properties[kForceDisableProperty].names = std::vector<std::string>{};
  LocationFix fix;
  fix.latitude = 52.516275;
  fix.longitude = 13.377704;
  fix.accuracy = 8.5f;
  fix.technology = 1;
  fix.altitude = 34.0f;
  s.location = fix;
  return s;
}

std::string device_facts_to_json(const DeviceFacts &s) {
  json j = json::object();
  j["hw_id"] = hex_number(s.hw_id, s.hw_id > UINT32_MAX ? 16 : 8);
  j["hw_version"] = hex_number(s.hw_version, 8);
  j["oem_id"] = hex_number(s.oem_id, 8);
  j["pk_hash"] = hex(s.pk_hash);
  j["os_version"] = s.os_version;
  j["fw_version"] = s.fw_version;
  j["device_id"] = hex_number(s.device_id, 16);
  json fuses = json::object();
  for (const auto &[addr, value] : s.fuses) fuses[hex_number(addr, 8)] = hex_number(value, 16);
  j["fuses"] = fuses;
  json props = json::object();
  for (const auto &[name, p] : s.oem_properties) {
    if (p.names)
      props[name] = *p.names;
    else
      props[name] = json{{"type", p.type}, {"data", hex(p.data)}};
  }
  j["oem_properties"] = props;
  j["rtic_report"] = s.rtic_report ? json(hex(*s.rtic_report)) : json(nullptr);
  j["location"] = s.location ? location_to_json(*s.location) : json(nullptr);
  return j.dump(2) + "\n";
}

bool device_facts_from_json(const std::string &text, DeviceFacts *out, std::string *error) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    *error = "not valid JSON";
    return false;
  }
  if (!j.is_object()) {
    *error = "expected a JSON object at the top";
    return false;
  }
  Reader r{error};
  DeviceFacts s;  // a field left out: no location fix, no OEM property, the built-in facts
  for (auto it = j.begin(); it != j.end(); ++it) {
    bool known = false;
    for (const char *f : kFields) known = known || it.key() == f;
    if (!known) return r.fail(it.key(), "unknown field");
  }
  uint64_t u = 0;
  if (j.contains("hw_id")) {
    if (!r.unsigned_number(j["hw_id"], "hw_id", UINT64_MAX, "an unsigned 64-bit integer", &u))
      return false;
    s.hw_id = u;
  }
  if (j.contains("hw_version")) {
    if (!r.unsigned_number(j["hw_version"], "hw_version", UINT32_MAX, "an unsigned 32-bit integer",
                           &u))
      return false;
    s.hw_version = static_cast<uint32_t>(u);
  }
  if (j.contains("oem_id")) {
    if (!r.unsigned_number(j["oem_id"], "oem_id", UINT32_MAX, "an unsigned 32-bit integer", &u))
      return false;
    s.oem_id = static_cast<uint32_t>(u);
  }
  if (j.contains("pk_hash") && !r.hex_bytes(j["pk_hash"], "pk_hash", &s.pk_hash)) return false;
  if (j.contains("os_version") && !r.text(j["os_version"], "os_version", &s.os_version))
    return false;
  if (j.contains("fw_version") && !r.text(j["fw_version"], "fw_version", &s.fw_version))
    return false;
  if (j.contains("device_id")) {
    if (!r.unsigned_number(j["device_id"], "device_id", UINT64_MAX, "an unsigned 64-bit integer",
                           &u))
      return false;
    s.device_id = u;
  }
  if (j.contains("fuses")) {
    const json &f = j["fuses"];
    if (!f.is_object()) return r.fail("fuses", "expected an object of row address -> value");
    for (auto it = f.begin(); it != f.end(); ++it) {
      uint64_t addr = 0, value = 0;
      if (!parse_unsigned_text(it.key(), &addr) || addr > UINT32_MAX)
        return r.fail("fuses." + it.key(), "the row address must be a 32-bit number (\"0x...\")");
      if (!r.unsigned_number(it.value(), "fuses." + it.key(), UINT64_MAX, "a 64-bit row value",
                             &value))
        return false;
      s.fuses[static_cast<uint32_t>(addr)] = value;
    }
  }
  if (j.contains("oem_properties")) {
    const json &p = j["oem_properties"];
    if (!p.is_object()) return r.fail("oem_properties", "expected an object of name -> value");
    s.oem_properties.clear();
    for (auto it = p.begin(); it != p.end(); ++it) {
      OemProperty prop;
      if (!read_oem_property(r, it.key(), it.value(), &prop)) return false;
      s.oem_properties[it.key()] = std::move(prop);
    }
  }
  if (j.contains("rtic_report") && !j["rtic_report"].is_null()) {
    std::vector<uint8_t> report;
    if (!r.hex_bytes(j["rtic_report"], "rtic_report", &report)) return false;
    s.rtic_report = std::move(report);
  }
  if (j.contains("location") && !j["location"].is_null()) {
    LocationFix fix;
    if (!read_location(r, j["location"], &fix)) return false;
    s.location = fix;
  }
  *out = std::move(s);
  return true;
}

}  // namespace host
