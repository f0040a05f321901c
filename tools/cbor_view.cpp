#include "tools/cbor_view.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace lt {
namespace {

constexpr uint64_t kTagEpoch = 1;
constexpr size_t kLineWidth = 80;
constexpr size_t kReadableBytesMax = 64;  // longer byte strings are shortened in the readable form
constexpr size_t kReadableBytesShown = 32;

// -1 - u in decimal, over the whole range down to -2^64.
std::string NegativeText(uint64_t u) {
  // CBOR stores a negative integer as u for the value -1 - u, so 9 prints as -10. For the largest
  // u the sum u + 1 would wrap to 0 and print "-0", so that value is spelled out.
  return u == UINT64_MAX ? "-18446744073709551616" : "-" + std::to_string(u + 1);
}

std::string Quote(const Bytes &b) {
  return "\"" + EscapeText(b, true) + "\"";
}

std::string FloatText(const CborNode &n) {
  if (std::isnan(n.f)) return "NaN";
  if (std::isinf(n.f)) return n.f < 0 ? "-Infinity" : "Infinity";
  // Shortest round-trip digits; plain decimals in the everyday range.
  const double mag = std::fabs(n.f);
  // Zero is named apart because it lies below 1e-4. In the fixed range 0.5 stays "0.5", while 1e16
  // prints as "1e+16".
  const std::chars_format fmt = mag == 0 || (mag >= 1e-4 && mag < 1e16)
                                    ? std::chars_format::fixed
                                    : std::chars_format::scientific;
  char buf[400];
  // Narrower floats are printed as float, so that a single-precision 0.1 gives "0.1" and not
  // 0.10000000149011612.
  std::to_chars_result r = n.float_bits == 64
                               ? std::to_chars(buf, buf + sizeof buf, n.f, fmt)
                               : std::to_chars(buf, buf + sizeof buf, static_cast<float>(n.f), fmt);
  std::string s(buf, r.ptr);
  // The added ".0" keeps the float 3.0 apart from the integer 3; a text with a point or an
  // exponent is already distinct.
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

std::string Scalar(const CborNode &n) {
  switch (n.kind) {
    case CborNode::kUInt:
      return std::to_string(n.u);
    case CborNode::kNInt:
      return NegativeText(n.u);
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

// Every form is appended to one output string, so that a deep item costs
// time and memory in proportion to what is printed.
void AppendUntagged(std::string *out, const CborNode &n, bool multiline, size_t indent);

void AppendTagged(std::string *out, const CborNode &n, bool multiline, size_t indent) {
  // The first tag ends up outermost: tags 24 and 1 on the integer 5 give "24(1(5))".
  for (uint64_t t : n.tags) *out += std::to_string(t) + "(";
  AppendUntagged(out, n, multiline, indent);
  out->append(n.tags.size(), ')');
}

std::string Tagged(const CborNode &n, bool multiline, size_t indent) {
  std::string s;
  AppendTagged(&s, n, multiline, indent);
  return s;
}

// Takes len from *budget: false once the line would be longer.
bool Take(size_t len, size_t *budget) {
  if (len > *budget) return false;
  *budget -= len;
  return true;
}

// Whether the one-line form of n takes at most *budget bytes. It walks only
// as far as the budget reaches, so that deciding on a large container costs
// no more than one line (rendering each level whole would be quadratic in
// the nesting depth).
bool FitsOnLine(const CborNode &n, size_t *budget) {
  for (uint64_t t : n.tags)
    if (!Take(std::to_string(t).size() + 2, budget)) return false;  // "N(" and ")"
  switch (n.kind) {
    case CborNode::kBytes:  // h'..', two digits a byte
      return n.bytes.size() <= *budget && Take(2 * n.bytes.size() + 3, budget);
    case CborNode::kText:  // escaping never makes a text shorter
      return n.bytes.size() <= *budget && Take(Quote(n.bytes).size(), budget);
    case CborNode::kArray:
    case CborNode::kMap:
      break;
    default:
      return Take(Scalar(n).size(), budget);
  }
  const bool isMap = n.kind == CborNode::kMap;
  const size_t count = isMap ? n.entries.size() : n.items.size();
  if (!Take(n.indefinite ? 4 : 2, budget)) return false;  // brackets and "_ "
  // Adds up what AppendUntagged prints on one line, so the two must change together: [1, 2] takes
  // 2 for the brackets, 2 for the digits and 2 for the separator, 6 in all.
  for (size_t i = 0; i < count; i++) {
    if (i > 0 && !Take(2, budget)) return false;  // ", "
    if (isMap) {
      if (!FitsOnLine(n.entries[i].first, budget) || !Take(2, budget) ||
          !FitsOnLine(n.entries[i].second, budget))
        return false;
    } else if (!FitsOnLine(n.items[i], budget)) {
      return false;
    }
  }
  return true;
}

void AppendAny(std::string *out, const CborNode &n, size_t indent) {
  bool multiline = false;
  if (n.kind == CborNode::kArray || n.kind == CborNode::kMap) {
    size_t budget = indent < kLineWidth ? kLineWidth - indent : 0;
    multiline = !FitsOnLine(n, &budget);
  }
  AppendTagged(out, n, multiline, indent);
}

std::string Any(const CborNode &n, size_t indent) {
  std::string s;
  AppendAny(&s, n, indent);
  return s;
}

void AppendUntagged(std::string *out, const CborNode &n, bool multiline, size_t indent) {
  if (n.kind != CborNode::kArray && n.kind != CborNode::kMap) {
    *out += Scalar(n);
    return;
  }
  const bool isMap = n.kind == CborNode::kMap;
  const size_t count = isMap ? n.entries.size() : n.items.size();
  // RFC 8949 section 8.1: "_ " marks an indefinite length.
  *out += isMap ? "{" : "[";
  if (n.indefinite) *out += "_ ";
  // A one-line container keeps its members on that line without measuring them again; in the
  // multi-line form each member is measured afresh at its own indent.
  auto member = [&](const CborNode &m) {
    if (multiline)
      AppendAny(out, m, indent + 2);
    else
      AppendTagged(out, m, false, 0);
  };
  for (size_t i = 0; i < count; i++) {
    if (multiline) {
      *out += '\n';
      out->append(indent + 2, ' ');
    }
    if (isMap) {
      member(n.entries[i].first);
      *out += ": ";
      member(n.entries[i].second);
    } else {
      member(n.items[i]);
    }
    if (i + 1 < count) *out += multiline ? "," : ", ";
  }
  // An empty container stays "[]" or "{}" even in the multi-line form.
  if (multiline && count > 0) {
    *out += '\n';
    out->append(indent, ' ');
  }
  *out += isMap ? "}" : "]";
}

bool HasTag(const CborNode &n, uint64_t tag) {
  for (uint64_t t : n.tags)
    if (t == tag) return true;
  return false;
}

std::string ReadableValue(const CborNode &v, size_t indent) {
  // A byte string of 100 bytes prints 64 digits, then "...' (100 bytes)". A tagged one is printed
  // whole.
  if (v.kind == CborNode::kBytes && v.tags.empty() && v.bytes.size() > kReadableBytesMax)
    return "h'" + Hex(v.bytes.data(), kReadableBytesShown) + "...' (" +
           std::to_string(v.bytes.size()) + " bytes)";
  std::string s = Any(v, indent);
  // The bound on u keeps both casts and -1 - u within int64_t: u = INT64_MAX gives -2^63. Epoch
  // times held as floats get no readable date.
  if (HasTag(v, kTagEpoch) && v.u <= static_cast<uint64_t>(INT64_MAX) &&
      (v.kind == CborNode::kUInt || v.kind == CborNode::kNInt)) {
    const int64_t secs =
        v.kind == CborNode::kUInt ? static_cast<int64_t>(v.u) : -1 - static_cast<int64_t>(v.u);
    s += "  (" + IsoTime(secs) + ")";
  }
  return s;
}

// Different keys can give the same text: the integer 1 and the text "1" both become 1. A tagged
// key prints in diagnostic form, so its tags stay visible.
std::string KeyText(const CborNode &k) {
  if (k.kind == CborNode::kText && k.tags.empty()) return EscapeText(k.bytes, false);
  if (k.kind == CborNode::kUInt && k.tags.empty()) return std::to_string(k.u);
  if (k.kind == CborNode::kNInt && k.tags.empty()) return NegativeText(k.u);
  if (k.kind == CborNode::kBytes && k.tags.empty()) return Hex(k.bytes);
  return DiagLine(k);
}

// One UTF-8 sequence at p (RFC 3629 section 4): its code point and length,
// or length 0 when the bytes are not UTF-8.
size_t Utf8At(const uint8_t *p, size_t n, uint32_t *cp) {
  // The caller must pass at least one byte, since p[0] is read unchecked. When 0 is returned, *cp
  // may already hold a partial value and must not be used.
  const uint8_t b = p[0];
  size_t len = 0;
  uint32_t min = 0;
  if (b < 0x80) {
    *cp = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    len = 2, *cp = b & 0x1Fu, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, *cp = b & 0x0Fu, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, *cp = b & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (n < len) return 0;
  // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
  for (size_t i = 1; i < len; i++) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    *cp = *cp << 6 | (p[i] & 0x3Fu);
  }
  // min refuses overlong forms: C0 80 decodes to 0, which is below 0x80. Surrogates and values
  // above 0x10FFFF are refused as well.
  if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return 0;
  return len;
}

// Characters a terminal acts on or hides: C0 and C1 controls, DEL, the
// line and paragraph separators and the bidirectional formatting marks.
bool Unprintable(uint32_t cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

}  // namespace

std::string EscapeText(const Bytes &b, bool quoted) {
  std::string s;
  size_t i = 0;
  while (i < b.size()) {
    uint32_t cp = 0;
    const size_t len = Utf8At(b.data() + i, b.size() - i, &cp);
    char buf[16];
    // A bad byte is escaped alone and decoding goes on at the next one, so FF 41 gives "\xffA" and
    // one damaged byte does not swallow the text after it.
    if (len == 0) {
      snprintf(buf, sizeof buf, "\\x%02x", b[i]);
      s += buf;
      i++;
      continue;
    }
    // The backslash is escaped in either mode, so a real backslash followed by n can be told from
    // an escaped newline.
    if (cp == '\\' || (quoted && cp == '"')) {
      s += '\\';
      s += static_cast<char>(cp);
    } else if (cp == '\n') {
      s += "\\n";
    } else if (cp == '\r') {
      s += "\\r";
    } else if (cp == '\t') {
      s += "\\t";
    } else if (Unprintable(cp)) {
      snprintf(buf, sizeof buf, "\\u%04x", cp);
      s += buf;
    } else {
      s.append(reinterpret_cast<const char *>(b.data() + i), len);
    }
    i += len;
  }
  return s;
}

std::string EscapeText(const std::string &s) {
  return EscapeText(Bytes(s.begin(), s.end()), false);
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
    // An empty map goes on the key's line as "{}", and a tagged one is printed in diagnostic
    // notation, so that its tags are not lost.
    if (v.kind == CborNode::kMap && !v.entries.empty() && v.tags.empty()) {
      *out += pad + key + ":\n";
      PrintReadable(out, v, indent + 2);
    } else {
      *out +=
          pad + key + ": " + ReadableValue(v, static_cast<size_t>(indent) + key.size() + 2) + "\n";
    }
  }
}

}  // namespace lt
