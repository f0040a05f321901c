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

std::string Hex(const std::vector<uint8_t> &b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s.push_back(digits[x >> 4]);
    s.push_back(digits[x & 15]);
  }
  return s;
}

std::string HexNumber(uint64_t v, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%0*llx", width, static_cast<unsigned long long>(v));
  return buf;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHexBytes(const std::string &s, std::vector<uint8_t> *out) {
  if (s.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

// Reading fields.

struct Reader {
  std::string *error;

  bool Fail(const std::string &field, const std::string &what) {
    *error = "\"" + field + "\": " + what;
    return false;
  }

  bool Unsigned(const json &v, const std::string &field, uint64_t max, const char *what,
                uint64_t *out) {
    uint64_t x = 0;
    if (v.is_number_unsigned()) {
      x = v.get<uint64_t>();
    } else if (v.is_number_integer()) {
      return Fail(field, std::string("expected ") + what + ", not a negative number");
    } else if (v.is_string()) {
      if (!ParseUnsignedText(v.get<std::string>(), &x))
        return Fail(field,
                    std::string("expected ") + what + " (a number, \"0x...\" or decimal text)");
    } else {
      return Fail(field, std::string("expected ") + what);
    }
    if (x > max) return Fail(field, std::string("expected ") + what + ", value too large");
    *out = x;
    return true;
  }

  bool Text(const json &v, const std::string &field, std::string *out) {
    if (!v.is_string()) return Fail(field, "expected a text string");
    *out = v.get<std::string>();
    return true;
  }

  bool HexBytes(const json &v, const std::string &field, std::vector<uint8_t> *out) {
    if (!v.is_string() || !ParseHexBytes(v.get<std::string>(), out))
      return Fail(field, "expected bytes as a string of hexadecimal digit pairs");
    return true;
  }

  bool Number(const json &v, const std::string &field, double *out) {
    if (!v.is_number()) return Fail(field, "expected a number");
    *out = v.get<double>();
    if (!std::isfinite(*out)) return Fail(field, "expected a finite number");
    return true;
  }
};

bool ReadLocation(Reader &r, const json &v, LocationFix *fix) {
  if (!v.is_object()) return r.Fail("location", "expected an object or null");
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string key = it.key();
    const std::string field = "location." + key;
    const json &x = it.value();
    if (x.is_null()) continue;  // an absent field
    double d = 0;
    uint64_t u = 0;
    if (key == "latitude" || key == "longitude") {
      if (!r.Number(x, field, &d)) return false;
      (key == "latitude" ? fix->latitude : fix->longitude) = d;
    } else if (key == "accuracy" || key == "altitude" || key == "bearing" || key == "speed") {
      if (!r.Number(x, field, &d)) return false;
      if (std::fabs(d) > std::numeric_limits<float>::max())
        return r.Fail(field, "expected a number within single precision");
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
      if (!r.Unsigned(x, field, UINT32_MAX, "an unsigned 32-bit integer", &u)) return false;
      fix->technology = static_cast<uint32_t>(u);
    } else if (key == "utc_ms") {
      if (!r.Unsigned(x, field, UINT64_MAX, "milliseconds since 1970", &u)) return false;
      fix->utc_ms = u;
    } else {
      return r.Fail(field, "unknown field");
    }
  }
  return true;
}

bool ReadOemProperty(Reader &r, const std::string &name, const json &v, OemProperty *p) {
  const std::string field = "oem_properties." + name;
  if (v.is_array()) {
    std::vector<std::string> names;
    for (size_t i = 0; i < v.size(); i++) {
      std::string s;
      if (!r.Text(v[i], field + "[" + std::to_string(i) + "]", &s)) return false;
      names.push_back(std::move(s));
    }
    p->names = std::move(names);
    p->type = kForceDisableType;
    return true;
  }
  if (!v.is_object()) return r.Fail(field, "expected a list of names or {\"type\", \"data\"}");
  for (auto it = v.begin(); it != v.end(); ++it)
    if (it.key() != "type" && it.key() != "data")
      return r.Fail(field + "." + it.key(), "unknown field");
  if (!v.contains("type")) return r.Fail(field + ".type", "missing");
  if (!v.contains("data")) return r.Fail(field + ".data", "missing");
  uint64_t type = 0;
  if (!r.Unsigned(v["type"], field + ".type", UINT32_MAX, "an unsigned 32-bit integer", &type))
    return false;
  p->type = static_cast<uint32_t>(type);
  return r.HexBytes(v["data"], field + ".data", &p->data);
}

json LocationToJson(const LocationFix &f) {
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

bool ParseUnsignedText(const std::string &s, uint64_t *out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    if (s.size() > 18) return false;
    for (size_t i = 2; i < s.size(); i++) {
      int d = HexDigit(s[i]);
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

DeviceFacts DefaultDeviceFacts() {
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

std::string DeviceFactsToJson(const DeviceFacts &s) {
  json j = json::object();
  j["hw_id"] = HexNumber(s.hw_id, s.hw_id > UINT32_MAX ? 16 : 8);
  j["hw_version"] = HexNumber(s.hw_version, 8);
  j["oem_id"] = HexNumber(s.oem_id, 8);
  j["pk_hash"] = Hex(s.pk_hash);
  j["os_version"] = s.os_version;
  j["fw_version"] = s.fw_version;
  j["device_id"] = HexNumber(s.device_id, 16);
  json fuses = json::object();
  for (const auto &[addr, value] : s.fuses) fuses[HexNumber(addr, 8)] = HexNumber(value, 16);
  j["fuses"] = fuses;
  json props = json::object();
  for (const auto &[name, p] : s.oem_properties) {
    if (p.names)
      props[name] = *p.names;
    else
      props[name] = json{{"type", p.type}, {"data", Hex(p.data)}};
  }
  j["oem_properties"] = props;
  j["rtic_report"] = s.rtic_report ? json(Hex(*s.rtic_report)) : json(nullptr);
  j["location"] = s.location ? LocationToJson(*s.location) : json(nullptr);
  return j.dump(2) + "\n";
}

bool DeviceFactsFromJson(const std::string &text, DeviceFacts *out, std::string *error) {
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
    if (!known) return r.Fail(it.key(), "unknown field");
  }
  uint64_t u = 0;
  if (j.contains("hw_id")) {
    if (!r.Unsigned(j["hw_id"], "hw_id", UINT64_MAX, "an unsigned 64-bit integer", &u))
      return false;
    s.hw_id = u;
  }
  if (j.contains("hw_version")) {
    if (!r.Unsigned(j["hw_version"], "hw_version", UINT32_MAX, "an unsigned 32-bit integer", &u))
      return false;
    s.hw_version = static_cast<uint32_t>(u);
  }
  if (j.contains("oem_id")) {
    if (!r.Unsigned(j["oem_id"], "oem_id", UINT32_MAX, "an unsigned 32-bit integer", &u))
      return false;
    s.oem_id = static_cast<uint32_t>(u);
  }
  if (j.contains("pk_hash") && !r.HexBytes(j["pk_hash"], "pk_hash", &s.pk_hash)) return false;
  if (j.contains("os_version") && !r.Text(j["os_version"], "os_version", &s.os_version))
    return false;
  if (j.contains("fw_version") && !r.Text(j["fw_version"], "fw_version", &s.fw_version))
    return false;
  if (j.contains("device_id")) {
    if (!r.Unsigned(j["device_id"], "device_id", UINT64_MAX, "an unsigned 64-bit integer", &u))
      return false;
    s.device_id = u;
  }
  if (j.contains("fuses")) {
    const json &f = j["fuses"];
    if (!f.is_object()) return r.Fail("fuses", "expected an object of row address -> value");
    for (auto it = f.begin(); it != f.end(); ++it) {
      uint64_t addr = 0, value = 0;
      if (!ParseUnsignedText(it.key(), &addr) || addr > UINT32_MAX)
        return r.Fail("fuses." + it.key(), "the row address must be a 32-bit number (\"0x...\")");
      if (!r.Unsigned(it.value(), "fuses." + it.key(), UINT64_MAX, "a 64-bit row value", &value))
        return false;
      s.fuses[static_cast<uint32_t>(addr)] = value;
    }
  }
  if (j.contains("oem_properties")) {
    const json &p = j["oem_properties"];
    if (!p.is_object()) return r.Fail("oem_properties", "expected an object of name -> value");
    s.oem_properties.clear();
    for (auto it = p.begin(); it != p.end(); ++it) {
      OemProperty prop;
      if (!ReadOemProperty(r, it.key(), it.value(), &prop)) return false;
      s.oem_properties[it.key()] = std::move(prop);
    }
  }
  if (j.contains("rtic_report") && !j["rtic_report"].is_null()) {
    std::vector<uint8_t> report;
    if (!r.HexBytes(j["rtic_report"], "rtic_report", &report)) return false;
    s.rtic_report = std::move(report);
  }
  if (j.contains("location") && !j["location"].is_null()) {
    LocationFix fix;
    if (!ReadLocation(r, j["location"], &fix)) return false;
    s.location = fix;
  }
  *out = std::move(s);
  return true;
}

}  // namespace host
