#include "platform/host/peers/location.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/host/control/control.h"
#include "platform/host/services/secure_channel.h"
#include "platform/listener.h"
#include "platform/secure_channel.h"

namespace host {
namespace {

// The listener's wire form (little-endian header, then the content area).
constexpr size_t kHeaderSize = 8;
constexpr size_t kContentArea = 1024;
constexpr uint32_t kCmdWarmUp = 1;
constexpr uint32_t kCmdAvailable = 2;
constexpr uint32_t kCmdTrusted = 3;
constexpr uint32_t kStatusFailure = 3;
constexpr uint32_t kStatusBadInput = 4;

// Value types of the records the engine writes.
constexpr uint32_t kVtUint32 = 9;
constexpr uint32_t kVtUint64 = 11;
constexpr uint32_t kVtDouble = 13;
constexpr uint32_t kVtFloat = 14;

// Record types.
constexpr uint32_t kTypeTransaction = 1, kTypeNonce = 2, kTypeLatitude = 3, kTypeLongitude = 4,
                   kTypeAccuracy = 5, kTypeUtc = 8, kTypeSpeed = 16, kTypeAltitude = 18,
                   kTypeBearing = 23, kTypeTechnology = 26;
constexpr size_t kTlnvHeader = 9;

struct Listener {
  bool installed = false;
  LocationListenerConfig cfg;
  LocationListenerObserved seen;
  std::optional<std::vector<uint8_t>> previous_trusted_answer;
};

Listener &listener() {
  static Listener l;
  return l;
}

void put_le32(std::vector<uint8_t> &v, uint32_t x) {
  for (int i = 0; i < 4; i++) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

uint32_t get_le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t get_be(const uint8_t *p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; i++) v = (v << 8) | p[i];
  return v;
}

std::vector<uint8_t> framed_answer(uint32_t cmd, const std::vector<uint8_t> &content) {
  // Made at its size: the two words, then the content.
  std::vector<uint8_t> a(kHeaderSize + content.size());
  const uint32_t words[2] = {cmd, static_cast<uint32_t>(content.size())};
  for (size_t w = 0; w < 2; w++)
    for (size_t i = 0; i < 4; i++) a[4 * w + i] = static_cast<uint8_t>(words[w] >> (8 * i));
  std::copy(content.begin(), content.end(), a.begin() + kHeaderSize);
  return a;
}

std::vector<uint8_t> status_only(uint32_t cmd, uint32_t status) {
  std::vector<uint8_t> c;
  put_le32(c, status);
  return framed_answer(cmd, c);
}

// The nonce of the TA's opened request records, if it has one of 8 bytes.
std::optional<uint64_t> request_nonce(const std::vector<uint8_t> &records) {
  size_t off = 0;
  while (records.size() - off >= kTlnvHeader) {
    const uint8_t *r = records.data() + off;
    const uint32_t type = static_cast<uint32_t>(get_be(r, 4));
    const uint32_t vt = static_cast<uint32_t>(get_be(r + 4, 4));
    const size_t size = vt == kVtUint64 ? 8 : vt == kVtUint32 ? 4 : 0;
    const size_t body = size * r[8];
    if (records.size() - off - kTlnvHeader < body) return std::nullopt;
    if (type == kTypeNonce && size == 8 && r[8] == 1) return get_be(r + kTlnvHeader, 8);
    off += kTlnvHeader + body;
  }
  return std::nullopt;
}

std::vector<uint8_t> trusted_answer(const uint8_t *req, uint32_t req_len) {
  Listener &l = listener();
  const LocationListenerConfig &cfg = l.cfg;
  const uint32_t size = get_le32(req + 4);
  if (size > kContentArea || size > req_len - kHeaderSize)
    return status_only(kCmdTrusted, kStatusBadInput);
  auto opened =
      secure_channel_peer_open(VAEL_SC_SSID_APPS, VAEL_SC_CID_TLOC, req + kHeaderSize, size);
  if (!opened) {
    l.seen.open_failures++;
    return status_only(kCmdTrusted, kStatusFailure);
  }
  l.seen.last_opened_request = *opened;
  auto nonce = request_nonce(*opened);
  if (!nonce) return status_only(kCmdTrusted, kStatusBadInput);
  if (cfg.status != 0) return status_only(kCmdTrusted, cfg.status);

  std::vector<uint8_t> content;
  put_le32(content, cfg.header_word);
  if (cfg.records) {
    content.insert(content.end(), cfg.records->begin(), cfg.records->end());
  } else {
    std::vector<uint8_t> recs =
        location_fix_records(cfg.fix, *nonce ^ cfg.nonce_xor, cfg.transaction_id);
    if (cfg.omit_nonce) {  // the nonce record follows the 13-byte transaction id record
      constexpr size_t kTidRecord = kTlnvHeader + 4, kNonceRecord = kTlnvHeader + 8;
      recs.erase(recs.begin() + kTidRecord, recs.begin() + kTidRecord + kNonceRecord);
    }
    content.insert(content.end(), recs.begin(), recs.end());
    content.insert(content.end(), cfg.extra_records.begin(), cfg.extra_records.end());
  }

  std::optional<std::vector<uint8_t>> sealed;
  if (cfg.tamper == LocationTamper::kForge) {
    sealed = sc_seal(secure_channel_random_key(), VAEL_SC_SSID_APPS, VAEL_SC_CID_TLOC,
                     ScDirection::kToTa, content.data(), content.size());
  } else if (cfg.tamper == LocationTamper::kPlaintext) {
    sealed = content;
  } else {
    sealed = secure_channel_peer_seal(VAEL_SC_SSID_APPS, VAEL_SC_CID_TLOC, content.data(),
                                      content.size());
  }
  if (!sealed) return status_only(kCmdTrusted, kStatusFailure);

  std::vector<uint8_t> body;
  put_le32(body, 0);
  body.insert(body.end(), sealed->begin(), sealed->end());
  std::vector<uint8_t> answer = framed_answer(kCmdTrusted, body);
  const std::optional<std::vector<uint8_t>> previous = l.previous_trusted_answer;
  l.previous_trusted_answer = answer;

  switch (cfg.tamper) {
    case LocationTamper::kGarble:
      if (!sealed->empty()) answer[kHeaderSize + 4 + sealed->size() / 2] ^= 0x01;
      break;
    case LocationTamper::kTruncate:
      if (!sealed->empty())
        answer = framed_answer(kCmdTrusted, std::vector<uint8_t>(body.begin(), body.end() - 1));
      break;
    case LocationTamper::kReplay:
      if (previous) answer = *previous;
      break;
    default:
      break;
  }
  return answer;
}

std::vector<uint8_t> respond(const uint8_t *req, uint32_t req_len) {
  const LocationListenerConfig &cfg = listener().cfg;
  if (cfg.raw_response) return *cfg.raw_response;
  if (!cfg.ready) return std::vector<uint8_t>(kHeaderSize, 0);
  const uint32_t cmd = get_le32(req);
  std::vector<uint8_t> answer;
  if (cmd == kCmdWarmUp) {
    answer = status_only(kCmdWarmUp, cfg.status);
  } else if (cmd == kCmdAvailable) {
    if (cfg.status != 0) {
      answer = status_only(kCmdAvailable, cfg.status);
    } else {
      std::vector<uint8_t> c;
      put_le32(c, 0);
      std::vector<uint8_t> rec = location_position_record(cfg.fix);
      c.insert(c.end(), rec.begin(), rec.end());
      answer = framed_answer(kCmdAvailable, c);
    }
  } else if (cmd == kCmdTrusted) {
    answer = trusted_answer(req, req_len);
  } else {
    answer = std::vector<uint8_t>(kHeaderSize, 0);  // an unknown command: not served
  }
  if (cfg.answer_command) std::memcpy(answer.data(), &*cfg.answer_command, 4);
  if (cfg.answer_size) std::memcpy(answer.data() + 4, &*cfg.answer_size, 4);
  return answer;
}

}  // namespace

void install_location_listener(LocationListenerConfig cfg) {
  Listener &l = listener();
  l.installed = true;
  l.cfg = std::move(cfg);
  l.seen = {};
  l.previous_trusted_answer.reset();
}

void remove_location_listener() {
  Listener &l = listener();
  l.installed = false;
  l.cfg = {};
  l.seen = {};
  l.previous_trusted_answer.reset();
}

LocationListenerConfig &location_listener_config() {
  return listener().cfg;
}
LocationListenerObserved &location_listener_observed() {
  return listener().seen;
}

std::vector<uint8_t> tlnv_record(uint32_t type, uint32_t value_type, uint8_t count,
                                 const std::vector<uint8_t> &values) {
  std::vector<uint8_t> r;
  for (uint32_t v : {type, value_type})
    for (int shift = 24; shift >= 0; shift -= 8) r.push_back(static_cast<uint8_t>(v >> shift));
  r.push_back(count);
  r.insert(r.end(), values.begin(), values.end());
  return r;
}

std::vector<uint8_t> tlnv_value(uint32_t type, uint32_t value_type, uint64_t value, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = size; i > 0; i--) {
    bytes[i - 1] = static_cast<uint8_t>(value);
    value >>= 8;
  }
  return tlnv_record(type, value_type, 1, bytes);
}

std::vector<uint8_t> tlnv_double(uint32_t type, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return tlnv_value(type, kVtDouble, bits, sizeof bits);
}

std::vector<uint8_t> tlnv_float(uint32_t type, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return tlnv_value(type, kVtFloat, bits, sizeof bits);
}

namespace {

// One TLNV record of one value appended to r, as tlnv_value makes it.
void append_value(std::vector<uint8_t> &r, uint32_t type, uint32_t value_type, uint64_t value,
                  size_t size) {
  for (uint32_t v : {type, value_type})
    for (int shift = 24; shift >= 0; shift -= 8) r.push_back(static_cast<uint8_t>(v >> shift));
  r.push_back(1);
  for (size_t i = size; i > 0; i--) r.push_back(static_cast<uint8_t>(value >> (8 * (i - 1))));
}

void append_double(std::vector<uint8_t> &r, uint32_t type, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  append_value(r, type, kVtDouble, bits, sizeof bits);
}

void append_float(std::vector<uint8_t> &r, uint32_t type, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  append_value(r, type, kVtFloat, bits, sizeof bits);
}

}  // namespace

std::vector<uint8_t> location_fix_records(const LocationFix &fix, uint64_t nonce,
                                          uint32_t transaction_id) {
  // Built in one vector (the listener answers every token).
  std::vector<uint8_t> r;
  r.reserve(10 * (kTlnvHeader + 8));
  append_value(r, kTypeTransaction, kVtUint32, transaction_id, 4);
  append_value(r, kTypeNonce, kVtUint64, nonce, 8);
  if (fix.latitude) append_double(r, kTypeLatitude, *fix.latitude);
  if (fix.longitude) append_double(r, kTypeLongitude, *fix.longitude);
  if (fix.accuracy) append_float(r, kTypeAccuracy, *fix.accuracy);
  if (fix.utc_ms) append_value(r, kTypeUtc, kVtUint64, *fix.utc_ms, 8);
  if (fix.speed) append_float(r, kTypeSpeed, *fix.speed);
  if (fix.altitude) append_float(r, kTypeAltitude, *fix.altitude);
  if (fix.bearing) append_float(r, kTypeBearing, *fix.bearing);
  if (fix.technology) append_value(r, kTypeTechnology, kVtUint32, *fix.technology, 4);
  return r;
}

std::vector<uint8_t> location_position_record(const LocationFix &fix) {
  std::vector<uint8_t> rec(88, 0);
  auto put = [&rec](size_t flag_at, size_t value_at, const void *value, size_t size) {
    rec[flag_at] = 1;
    std::memcpy(rec.data() + value_at, value, size);
  };
  if (fix.latitude) put(0, 8, &*fix.latitude, 8);
  if (fix.longitude) put(16, 24, &*fix.longitude, 8);
  if (fix.accuracy) put(32, 36, &*fix.accuracy, 4);
  if (fix.technology) put(40, 44, &*fix.technology, 4);
  if (fix.utc_ms) put(48, 56, &*fix.utc_ms, 8);
  if (fix.altitude) put(64, 68, &*fix.altitude, 4);
  if (fix.bearing) put(72, 76, &*fix.bearing, 4);
  if (fix.speed) put(80, 84, &*fix.speed, 4);
  return rec;
}

}  // namespace host

extern "C" int vael_request_service(uint32_t listener_id, const void *request, uint32_t request_len,
                                    void *response, uint32_t response_len) {
  constexpr int kRequestFailed = -1;
  if (host::faults().should_fail("vael_request_service") ||
      host::faults().should_fail("vael_request_service", listener_id))
    return kRequestFailed;
  if (request == nullptr || response == nullptr || request_len < host::kHeaderSize ||
      response_len < host::kHeaderSize)
    return kRequestFailed;
  host::Listener &l = host::listener();
  if (!l.installed || listener_id != host::kLocationListenerId) return kRequestFailed;
  const auto *req = static_cast<const uint8_t *>(request);
  l.seen.requests++;
  l.seen.commands.push_back(host::get_le32(req));
  l.seen.last_request.assign(req, req + request_len);
  const std::vector<uint8_t> answer = host::respond(req, request_len);
  // The listener writes what it has, never past the TA's area.
  if (!answer.empty())
    std::memcpy(response, answer.data(), std::min<size_t>(answer.size(), response_len));
  return 0;
}
