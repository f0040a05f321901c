// Checking pre-encoded CBOR before it is embedded: a run of complete,
// well-formed items (RFC 8949 section 3 and appendix C) and nothing else,
// with every text string valid UTF-8 (section 3.1, major type 3). Unlike the
// pull decoder this reads every well-formed item: indefinite lengths, the
// whole integer range, any simple value encoded as the standard allows.
#include <string.h>

#include "cbor/cbor_wire.h"
#include "cbor/decode.h"

namespace {

constexpr uint8_t kAiIndefinite = 31;
constexpr uint8_t kBreak = 0xFF;

struct Reader {
  const uint8_t *p;
  size_t left;
};

struct Head {
  uint8_t major;
  uint8_t ai;
  uint64_t arg;
};

// One head (section 3): AI 28..30 are not well-formed; 31 is returned as is.
uint32_t ReadHead(Reader *r, Head *h) {
  if (r->left == 0) return UCBOR_ERR_END_OF_INPUT;
  const uint8_t ib = *r->p++;
  r->left--;
  h->major = static_cast<uint8_t>(ib >> CBOR_MAJOR_SHIFT);
  h->ai = static_cast<uint8_t>(ib & CBOR_AI_MASK);
  h->arg = h->ai;
  if (h->ai < CBOR_AI_IMMEDIATE_LIMIT || h->ai == kAiIndefinite) return UCBOR_SUCCESS;
  if (h->ai >= CBOR_AI_FIRST_UNSUPPORTED) return UCBOR_ERR_UNSUPPORTED;
  const size_t n = static_cast<size_t>(1) << (h->ai - CBOR_AI_1_BYTE);
  if (r->left < n) return UCBOR_ERR_END_OF_INPUT;
  uint64_t v = 0;
  for (size_t i = 0; i < n; i++) v = (v << 8) | r->p[i];
  r->p += n;
  r->left -= n;
  h->arg = v;
  return UCBOR_SUCCESS;
}

}  // namespace

// RFC 3629 section 4: shortest forms only, no surrogates, nothing above U+10FFFF.
bool UCBORDecode_IsUTF8(const uint8_t *s, size_t n) {
  size_t i = 0;
  while (i < n) {
    const uint8_t c = s[i];
    if (c < 0x80) {
      i++;
      continue;
    }
    size_t len;
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // no overlong three-byte forms
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;  // no overlong four-byte forms
      if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (size_t k = 2; k < len; k++)
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
    i += len;
  }
  return true;
}

namespace {

// A definite string's bytes (major 2 or 3, the head already read).
uint32_t TakeString(Reader *r, const Head &h, UCBORTopItem *top) {
  if (h.arg > r->left) return UCBOR_ERR_END_OF_INPUT;
  const size_t n = static_cast<size_t>(h.arg);
  if (h.major == CBOR_MAJOR_TEXT && !UCBORDecode_IsUTF8(r->p, n)) return UCBOR_ERR_BAD_UTF8;
  if (top != nullptr) {
    if (top->textLen <= UCBOR_TOP_TEXT_CAP && n <= UCBOR_TOP_TEXT_CAP - top->textLen)
      memcpy(top->text + top->textLen, r->p, n);
    top->textLen = n > SIZE_MAX - top->textLen ? SIZE_MAX : top->textLen + n;
  }
  r->p += n;
  r->left -= n;
  return UCBOR_SUCCESS;
}

// An open container: definite members still due, or indefinite until a break.
struct Frame {
  bool indefinite;
  bool map;
  uint64_t due;    // definite: members left (a map's entries count twice)
  uint64_t taken;  // indefinite: members read so far
};

// One data item whose head is h (tags already consumed). Containers push a
// frame and return; strings and scalars complete here.
uint32_t Item(Reader *r, const Head &h, Frame *frames, uint8_t *depth, UCBORTopItem *top) {
  switch (h.major) {
    case CBOR_MAJOR_UNSIGNED:
    case CBOR_MAJOR_NEGATIVE:
      // Every 64-bit argument is well-formed: 0..2^64-1 and -1..-2^64.
      return h.ai == kAiIndefinite ? UCBOR_ERR_UNSUPPORTED : UCBOR_SUCCESS;
    case CBOR_MAJOR_BYTES:
    case CBOR_MAJOR_TEXT: {
      if (top != nullptr) top->major = h.major;
      if (h.ai != kAiIndefinite) return TakeString(r, h, top);
      // Section 3.2.3: definite chunks of the same major type, then a break.
      for (;;) {
        if (r->left == 0) return UCBOR_ERR_END_OF_INPUT;
        if (*r->p == kBreak) {
          r->p++;
          r->left--;
          return UCBOR_SUCCESS;
        }
        Head c;
        const uint32_t rc = ReadHead(r, &c);
        if (rc != UCBOR_SUCCESS) return rc;
        if (c.major != h.major || c.ai == kAiIndefinite) return UCBOR_ERR_UNSUPPORTED;
        const uint32_t s = TakeString(r, c, top);
        if (s != UCBOR_SUCCESS) return s;
      }
    }
    case CBOR_MAJOR_ARRAY:
    case CBOR_MAJOR_MAP: {
      if (top != nullptr) top->major = h.major;
      const bool map = h.major == CBOR_MAJOR_MAP;
      uint64_t due = 0;
      if (h.ai != kAiIndefinite) {
        // Each member takes a byte at least: a larger count cannot be there,
        // and checking it first keeps the doubled map count from overflowing.
        if (h.arg > r->left || (map && h.arg > r->left / 2)) return UCBOR_ERR_END_OF_INPUT;
        due = map ? h.arg * 2 : h.arg;
        if (due == 0) return UCBOR_SUCCESS;
      }
      if (*depth >= UCBOR_DECODE_MAX_NESTING) return UCBOR_ERR_TOO_DEEP;
      frames[(*depth)++] = Frame{h.ai == kAiIndefinite, map, due, 0};
      return UCBOR_SUCCESS;
    }
    default:  // major 7: section 3.3
      if (top != nullptr) top->major = h.major;
      if (h.ai == kAiIndefinite) return UCBOR_ERR_UNSUPPORTED;  // a break where none may stand
      if (h.ai == CBOR_AI_1_BYTE && h.arg < CBOR_SIMPLE_TWO_BYTE_MIN)
        return UCBOR_ERR_BAD_SIMPLE_ENCODING;
      return UCBOR_SUCCESS;
  }
}

// A member of the innermost frame is complete: closes every frame it finishes.
void Completed(Frame *frames, uint8_t *depth) {
  while (*depth > 0) {
    Frame &f = frames[*depth - 1];
    if (f.indefinite) {
      f.taken++;
      return;
    }
    if (--f.due != 0) return;
    (*depth)--;
  }
}

}  // namespace

uint32_t UCBORDecode_CheckItemsEach(const uint8_t *data, size_t length, uint32_t count,
                                    UCBORTopItemFn visit, void *visitCtx) {
  if (data == nullptr && length != 0) return UCBOR_ERR_END_OF_INPUT;
  Reader r{data, length};
  Frame frames[UCBOR_DECODE_MAX_NESTING];
  uint8_t depth = 0;
  uint32_t complete = 0;
  while (complete < count) {
    // A break closes the innermost indefinite container (a map only after whole entries).
    if (depth > 0 && frames[depth - 1].indefinite && r.left != 0 && *r.p == kBreak) {
      const Frame &f = frames[depth - 1];
      if (f.map && f.taken % 2 != 0) return UCBOR_ERR_ODD_MAP_ITEMS;
      r.p++;
      r.left--;
      depth--;
      if (depth == 0) {
        complete++;
      } else {
        Completed(frames, &depth);
        if (depth == 0) complete++;
      }
      continue;
    }
    UCBORTopItem top{};
    UCBORTopItem *t = depth == 0 ? &top : nullptr;
    Head h{};  // zeroed: GCC -O3 cannot see that ReadHead sets it before use
    uint32_t rc = ReadHead(&r, &h);
    // Tags (section 3.4) prefix exactly one item.
    while (rc == UCBOR_SUCCESS && h.major == CBOR_MAJOR_TAG) {
      if (h.ai == kAiIndefinite) return UCBOR_ERR_UNSUPPORTED;
      if (t != nullptr) t->tagged = true;
      rc = ReadHead(&r, &h);
    }
    if (rc != UCBOR_SUCCESS) return rc;
    const uint8_t before = depth;
    rc = Item(&r, h, frames, &depth, t);
    if (rc != UCBOR_SUCCESS) return rc;
    if (t != nullptr && visit != nullptr && !visit(visitCtx, complete, t))
      return UCBOR_ERR_BAD_LABEL;
    if (depth > before) continue;  // a container opened: its members follow
    if (depth == 0) {
      complete++;
    } else {
      Completed(frames, &depth);
      if (depth == 0) complete++;
    }
  }
  return r.left == 0 ? UCBOR_SUCCESS : UCBOR_ERR_TRAILING_BYTES;
}

uint32_t UCBORDecode_CheckItems(const uint8_t *data, size_t length, uint32_t count) {
  return UCBORDecode_CheckItemsEach(data, length, count, nullptr, nullptr);
}
