#include "tools/cbor_view.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

#include "cbor/decode.h"

namespace lt {
namespace {

constexpr uint8_t kMajorUInt = 0;
constexpr uint8_t kMajorNInt = 1;
constexpr uint8_t kMajorTag = 6;
constexpr uint8_t kMajorSimple = 7;
constexpr uint8_t kAiOneByte = 24;
constexpr uint8_t kAiHalf = 25;
constexpr uint8_t kAiSingle = 26;
constexpr uint8_t kAiEightBytes = 27;
constexpr uint64_t kTagEpoch = 1;
constexpr size_t kLineWidth = 80;
constexpr size_t kReadableBytesMax = 64;  // longer byte strings are shortened in the readable form
constexpr size_t kReadableBytesShown = 32;

std::string DecodeErrorText(uint32_t rc) {
  switch (rc) {
    case UCBOR_ERR_END_OF_INPUT:
      return "the input ends inside an item (truncated?)";
    case UCBOR_ERR_UNSUPPORTED:
      return "an indefinite length or a reserved head, which the TA's decoder does not take";
    case UCBOR_ERR_TOO_DEEP:
      return "containers nested deeper than the decoder's 10 levels";
    case UCBOR_ERR_TOO_MANY_ITEMS:
      return "a container announcing 65536 or more entries";
    case UCBOR_ERR_INT_OVERFLOW:
      return "a negative integer below -2^63";
    case UCBOR_ERR_BAD_LABEL:
      return "a map label of a type the decoder refuses";
    case UCBOR_ERR_DATE_RANGE:
      return "an epoch date outside the signed 64-bit range";
    case UCBOR_ERR_BAD_SIMPLE_ENCODING:
      return "a two-byte simple value below 32";
    case UCBOR_ERR_BAD_TAG_CONTENT:
      return "a tag 0..3 on the wrong content, or several of them";
    case UCBOR_ERR_TRAILING_BYTES:
      return "bytes after the item";
    default:
      return "decoder error";
  }
}

// Reads one head at data[*pos]; false when it does not fit.
bool ReadHead(const uint8_t *data, size_t len, size_t *pos, uint8_t *major, uint8_t *ai,
              uint64_t *arg) {
  if (*pos >= len) return false;
  const uint8_t ib = data[(*pos)++];
  *major = static_cast<uint8_t>(ib >> 5);
  *ai = static_cast<uint8_t>(ib & 31);
  *arg = *ai;
  if (*ai >= kAiOneByte && *ai <= kAiEightBytes) {
    const size_t n = size_t{1} << (*ai - kAiOneByte);
    if (len - *pos < n) return false;
    *arg = 0;
    for (size_t i = 0; i < n; i++) *arg = *arg << 8 | data[(*pos)++];
  }
  return true;
}

struct Walker {
  UCBORDecodeCtx ctx;
  const uint8_t *data;
  size_t len;
  std::string *error;

  bool Fail(uint32_t rc, size_t at) {
    *error = DecodeErrorText(rc) + " (decoder error " + std::to_string(rc) + ", at byte " +
             std::to_string(at) + ")";
    return false;
  }

  bool Next(CborNode *out) {
    const size_t start = UsefulInputBuf_Tell(&ctx.input);
    UCBORDecodedItem item;
    memset(&item, 0, sizeof item);
    const uint32_t rc = UCBORDecode_GetNext(&ctx, &item);
    if (rc != UCBOR_SUCCESS) return Fail(rc, start);

    // The decoder folds tags into the item; their numbers and order come
    // from the item's own heads.
    CborNode n;
    size_t pos = start;
    uint8_t major = 0, ai = 0;
    uint64_t arg = 0;
    for (;;) {
      size_t here = pos;
      if (!ReadHead(data, len, &pos, &major, &ai, &arg)) return Fail(UCBOR_ERR_END_OF_INPUT, here);
      if (major != kMajorTag) break;
      n.tags.push_back(arg);
    }

    switch (item.type) {
      case UCBOR_TYPE_INT64:
        if (item.value.i64 >= 0) {
          n.kind = CborNode::kUInt;
          n.u = static_cast<uint64_t>(item.value.i64);
        } else {
          n.kind = CborNode::kNInt;
          n.u = static_cast<uint64_t>(-(item.value.i64 + 1));
        }
        break;
      case UCBOR_TYPE_UINT64:
        n.kind = CborNode::kUInt;
        n.u = item.value.u64;
        break;
      case UCBOR_TYPE_BYTES:
      case UCBOR_TYPE_POS_BIGNUM:
      case UCBOR_TYPE_NEG_BIGNUM:
      case UCBOR_TYPE_TEXT:
      case UCBOR_TYPE_DATE_STRING: {
        n.kind = item.type == UCBOR_TYPE_TEXT || item.type == UCBOR_TYPE_DATE_STRING
                     ? CborNode::kText
                     : CborNode::kBytes;
        const auto *p = static_cast<const uint8_t *>(item.value.string.ptr);
        if (p != nullptr) n.bytes.assign(p, p + item.value.string.len);
        break;
      }
      case UCBOR_TYPE_DATE_EPOCH:
        if (major == kMajorUInt || major == kMajorNInt) {
          const int64_t s = item.value.date.seconds;
          n.kind = s >= 0 ? CborNode::kUInt : CborNode::kNInt;
          n.u = s >= 0 ? static_cast<uint64_t>(s) : static_cast<uint64_t>(-(s + 1));
        } else {
          n.kind = CborNode::kFloat;
          n.f = static_cast<double>(item.value.date.seconds) + item.value.date.fraction;
          n.float_bits = ai == kAiHalf ? 16 : ai == kAiSingle ? 32 : 64;
        }
        break;
      case UCBOR_TYPE_FALSE:
        n.kind = CborNode::kFalse;
        break;
      case UCBOR_TYPE_TRUE:
        n.kind = CborNode::kTrue;
        break;
      case UCBOR_TYPE_NULL:
        n.kind = CborNode::kNull;
        break;
      case UCBOR_TYPE_UNDEFINED:
        n.kind = CborNode::kUndefined;
        break;
      case UCBOR_TYPE_UNKNOWN_SIMPLE:
        n.kind = CborNode::kSimple;
        n.u = item.value.simple;
        break;
      case UCBOR_TYPE_FLOAT:
        n.kind = CborNode::kFloat;
        n.f = static_cast<double>(item.value.f32);
        n.float_bits = 32;
        break;
      case UCBOR_TYPE_DOUBLE:
        n.kind = CborNode::kFloat;
        n.f = item.value.f64;
        n.float_bits = major == kMajorSimple && ai == kAiHalf ? 16 : 64;
        break;
      case UCBOR_TYPE_ARRAY: {
        n.kind = CborNode::kArray;
        const uint32_t members = UCBORDecode_MemberCount(&ctx, &item);
        n.items.resize(members);
        for (uint32_t i = 0; i < members; i++)
          if (!Next(&n.items[i])) return false;
        break;
      }
      case UCBOR_TYPE_MAP: {
        n.kind = CborNode::kMap;
        // Maps come as arrays of labels and values (decoder mode 2).
        const uint32_t members = UCBORDecode_MemberCount(&ctx, &item);
        n.entries.resize(members / 2);
        for (uint32_t i = 0; i < members / 2; i++)
          if (!Next(&n.entries[i].first) || !Next(&n.entries[i].second)) return false;
        break;
      }
      default:
        *error = "an item of a type this tool does not know (" + std::to_string(item.type) + ")";
        return false;
    }
    *out = std::move(n);
    return true;
  }
};

std::string Quote(const Bytes &b) {
  std::string s = "\"";
  for (uint8_t c : b) {
    switch (c) {
      case '"':
        s += "\\\"";
        break;
      case '\\':
        s += "\\\\";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\r':
        s += "\\r";
        break;
      case '\t':
        s += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          snprintf(buf, sizeof buf, "\\u%04x", c);
          s += buf;
        } else {
          s.push_back(static_cast<char>(c));
        }
    }
  }
  return s + "\"";
}

std::string FloatText(const CborNode &n) {
  if (std::isnan(n.f)) return "NaN";
  if (std::isinf(n.f)) return n.f < 0 ? "-Infinity" : "Infinity";
  // Shortest round-trip digits; plain decimals in the everyday range.
  const double mag = std::fabs(n.f);
  const std::chars_format fmt = mag == 0 || (mag >= 1e-4 && mag < 1e16)
                                    ? std::chars_format::fixed
                                    : std::chars_format::scientific;
  char buf[400];
  std::to_chars_result r = n.float_bits == 64
                               ? std::to_chars(buf, buf + sizeof buf, n.f, fmt)
                               : std::to_chars(buf, buf + sizeof buf, static_cast<float>(n.f), fmt);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

std::string Scalar(const CborNode &n) {
  switch (n.kind) {
    case CborNode::kUInt:
      return std::to_string(n.u);
    case CborNode::kNInt:
      return "-" + std::to_string(n.u + 1);
    case CborNode::kBytes:
      return "h'" + Hex(n.bytes) + "'";
    case CborNode::kText:
      return Quote(n.bytes);
    case CborNode::kFalse:
      return "false";
    case CborNode::kTrue:
      return "true";
    case CborNode::kNull:
      return "null";
    case CborNode::kUndefined:
      return "undefined";
    case CborNode::kSimple:
      return "simple(" + std::to_string(n.u) + ")";
    case CborNode::kFloat:
      return FloatText(n);
    default:
      return "";
  }
}

std::string Untagged(const CborNode &n, bool multiline, size_t indent);

std::string Tagged(const CborNode &n, bool multiline, size_t indent) {
  std::string open, close;
  for (uint64_t t : n.tags) {
    open += std::to_string(t) + "(";
    close += ")";
  }
  return open + Untagged(n, multiline, indent) + close;
}

std::string Any(const CborNode &n, size_t indent) {
  std::string line = Tagged(n, false, indent);
  if (indent + line.size() <= kLineWidth ||
      (n.kind != CborNode::kArray && n.kind != CborNode::kMap))
    return line;
  return Tagged(n, true, indent);
}

std::string Untagged(const CborNode &n, bool multiline, size_t indent) {
  if (n.kind != CborNode::kArray && n.kind != CborNode::kMap) return Scalar(n);
  const bool isMap = n.kind == CborNode::kMap;
  const size_t count = isMap ? n.entries.size() : n.items.size();
  std::string s = isMap ? "{" : "[";
  if (count == 0) return s + (isMap ? "}" : "]");
  const std::string pad(indent + 2, ' ');
  for (size_t i = 0; i < count; i++) {
    if (multiline) s += "\n" + pad;
    if (isMap) {
      s += multiline ? Any(n.entries[i].first, indent + 2) : Tagged(n.entries[i].first, false, 0);
      s += ": ";
      s += multiline ? Any(n.entries[i].second, indent + 2) : Tagged(n.entries[i].second, false, 0);
    } else {
      s += multiline ? Any(n.items[i], indent + 2) : Tagged(n.items[i], false, 0);
    }
    if (i + 1 < count) s += multiline ? "," : ", ";
  }
  if (multiline) s += "\n" + std::string(indent, ' ');
  return s + (isMap ? "}" : "]");
}

bool HasTag(const CborNode &n, uint64_t tag) {
  for (uint64_t t : n.tags)
    if (t == tag) return true;
  return false;
}

std::string ReadableValue(const CborNode &v, size_t indent) {
  if (v.kind == CborNode::kBytes && v.tags.empty() && v.bytes.size() > kReadableBytesMax)
    return "h'" + Hex(v.bytes.data(), kReadableBytesShown) + "...' (" +
           std::to_string(v.bytes.size()) + " bytes)";
  std::string s = Any(v, indent);
  if (HasTag(v, kTagEpoch) && (v.kind == CborNode::kUInt || v.kind == CborNode::kNInt)) {
    const int64_t secs =
        v.kind == CborNode::kUInt ? static_cast<int64_t>(v.u) : -1 - static_cast<int64_t>(v.u);
    s += "  (" + IsoTime(secs) + ")";
  }
  return s;
}

std::string KeyText(const CborNode &k) {
  if (k.kind == CborNode::kText && k.tags.empty()) return k.text();
  if (k.kind == CborNode::kUInt && k.tags.empty()) return std::to_string(k.u);
  if (k.kind == CborNode::kNInt && k.tags.empty()) return "-" + std::to_string(k.u + 1);
  if (k.kind == CborNode::kBytes && k.tags.empty()) return Hex(k.bytes);
  return DiagLine(k);
}

}  // namespace

const CborNode *CborNode::Find(const std::string &key) const {
  for (const auto &[k, v] : entries)
    if (k.kind == kText && k.text() == key) return &v;
  return nullptr;
}

const CborNode *CborNode::Find(uint64_t key) const {
  for (const auto &[k, v] : entries)
    if (k.kind == kUInt && k.u == key) return &v;
  return nullptr;
}

bool DecodeCbor(const uint8_t *data, size_t len, CborNode *out, std::string *error) {
  if (len == 0) {
    *error = "no CBOR item (the input is empty)";
    return false;
  }
  Walker w;
  w.data = data;
  w.len = len;
  w.error = error;
  UCBORDecode_Init(&w.ctx, data, len, UCBOR_DECODE_MODE_MAP_AS_ARRAY);
  CborNode n;
  if (!w.Next(&n)) return false;
  if (UCBORDecode_Finish(&w.ctx) != UCBOR_SUCCESS) {
    const size_t used = UsefulInputBuf_Tell(&w.ctx.input);
    *error = std::to_string(len - used) + " bytes after the first item (which ends at byte " +
             std::to_string(used) + ")";
    return false;
  }
  *out = std::move(n);
  return true;
}

std::string Diag(const CborNode &n) {
  return Any(n, 0);
}
std::string DiagLine(const CborNode &n) {
  return Tagged(n, false, 0);
}

void PrintReadable(std::string *out, const CborNode &map, int indent) {
  const std::string pad(static_cast<size_t>(indent), ' ');
  if (map.kind != CborNode::kMap) {
    *out += pad + ReadableValue(map, static_cast<size_t>(indent)) + "\n";
    return;
  }
  for (const auto &[k, v] : map.entries) {
    const std::string key = KeyText(k);
    if (v.kind == CborNode::kMap && !v.entries.empty() && v.tags.empty()) {
      *out += pad + key + ":\n";
      PrintReadable(out, v, indent + 2);
    } else {
      *out +=
          pad + key + ": " + ReadableValue(v, static_cast<size_t>(indent) + key.size() + 2) + "\n";
    }
  }
}

nlohmann::ordered_json ToJson(const CborNode &n, std::vector<std::string> *warnings) {
  using json = nlohmann::ordered_json;
  switch (n.kind) {
    case CborNode::kUInt:
      return json(n.u);
    case CborNode::kNInt:
      return json(-1 - static_cast<int64_t>(n.u));
    case CborNode::kBytes:
      return json(Hex(n.bytes));
    case CborNode::kText:
      return json(n.text());
    case CborNode::kFalse:
      return json(false);
    case CborNode::kTrue:
      return json(true);
    case CborNode::kNull:
    case CborNode::kUndefined:
      return json(nullptr);
    case CborNode::kSimple:
      return json(DiagLine(n));
    case CborNode::kFloat:
      return json(n.f);
    case CborNode::kArray: {
      json a = json::array();
      for (const CborNode &i : n.items) a.push_back(ToJson(i, warnings));
      return a;
    }
    case CborNode::kMap: {
      std::map<std::string, size_t> seen;
      for (const auto &[k, v] : n.entries) seen[KeyText(k)]++;
      json o = json::object();
      for (const auto &[k, v] : n.entries) {
        const std::string key = KeyText(k);
        if (seen[key] > 1) {
          if (!o.contains(key)) {
            o[key] = json::array();
            warnings->push_back("label \"" + key + "\" occurs " + std::to_string(seen[key]) +
                                " times in one map; its key holds all its values, in order");
          }
          o[key].push_back(ToJson(v, warnings));
        } else {
          o[key] = ToJson(v, warnings);
        }
      }
      return o;
    }
  }
  return json(nullptr);
}

}  // namespace lt
