// Fuzz target: sequences of CBOR encoder operations. Each sequence runs three
// times: size-only, into an area of exactly the measured size, and into one
// byte less, each area framed by guard bytes. Checks: the three passes agree
// on the result a model of the encoder's rules predicts (sticky first error,
// close without open and a bad simple value replacing it, too deep); the
// exact pass fills the area and nothing beyond it; the short pass reports no
// room and writes nothing outside its area; the exact encoding decodes to
// the end with the decoder, item for item as many as were added.
//
// Input: operation bytes (low 4 bits the operation, high 4 bits its
// argument), some followed by their value bytes. Inside a map every value
// gets a label (the argument picks it), so maps stay well formed.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "cbor/decode.h"
#include "cbor/encode.h"

namespace {

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr size_t kGuard = 16;
constexpr uint8_t kGuardByte = 0xA5;
constexpr size_t kMaxArea = 1 << 16;

const char *const kTextLabels[4] = {"", "a", "label", "a label of exactly twenty-four"};
constexpr int64_t kIntLabels[4] = {0, -1, 24, INT64_MIN};
// Raw runs of two items: two values for arrays and the top level, one entry
// for maps (no container, so they fit at the deepest level too).
uint8_t g_rawItems[] = {0x01, 0x20};                    // 1, -1
uint8_t g_rawEntry[] = {0x61, 0x6B, 0x19, 0x01, 0x00};  // "k": 256

struct Cursor {
  const uint8_t *p;
  size_t left;
  bool Take(size_t n, const uint8_t **out) {
    if (left < n) return false;
    *out = p;
    p += n;
    left -= n;
    return true;
  }
  uint64_t Word(size_t n) {  // n bytes big-endian, zeros past the end
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) {
      v = v << 8;
      if (left > 0) {
        v |= *p++;
        left--;
      }
    }
    return v;
  }
};

// What the encoder must report, and how many items a decoder will see.
struct Model {
  uint8_t error = 0;
  uint8_t depth = 0;
  bool isMap[UCBOR_ENCODE_MAX_NESTING + 1] = {};
  uint8_t wrappedFrom = 0xFF;  // depth of the outermost wrapped container, if any
  size_t decodedItems = 0;     // items outside wrapped containers
  uint32_t topItems = 0;

  bool Visible() const { return wrappedFrom == 0xFF; }
  // An item added at the current depth that a decoder returns as `decoded`
  // items (a map entry's label comes back with its value).
  void Counted(uint32_t items = 1, size_t decoded = 1) {
    if (error != 0) return;
    if (Visible()) decodedItems += decoded;
    if (depth == 0) topItems += items;
  }
};

// Runs the operations once over an area; the finish result and the length.
uint32_t Run(const uint8_t *data, size_t size, uint8_t *area, size_t cap, Model *m, size_t *len,
             UCBOREncoded *result) {
  UCBOREncodeCtx e;
  UCBOREncode_Init(&e, area, cap);
  Model model;
  Cursor c{data, size};
  uint64_t tag = UCBOR_NO_TAG;
  const uint8_t *op = nullptr;
  while (c.Take(1, &op)) {
    const uint8_t kind = *op & 0xF, arg = static_cast<uint8_t>(*op >> 4);
    const bool inMap = model.isMap[model.depth];
    const char *tl = UCBOR_NO_TEXT_LABEL;
    int64_t il = UCBOR_NO_INT_LABEL;
    if (inMap && (arg & 8) != 0) tl = kTextLabels[arg & 3];
    if (inMap && (arg & 8) == 0) il = kIntLabels[arg & 3];
    const uint64_t t = tag;
    tag = UCBOR_NO_TAG;
    const uint8_t *bytes = nullptr;
    switch (kind) {
      case 0:
        UCBOREncode_AddUInt64_3(&e, tl, il, t, c.Word(8));
        model.Counted();
        break;
      case 1:
        UCBOREncode_AddInt64_3(&e, tl, il, t, static_cast<int64_t>(c.Word(8)));
        model.Counted();
        break;
      case 2:
      case 3: {
        const size_t n = static_cast<size_t>(c.Word(1));
        if (!c.Take(n, &bytes)) bytes = nullptr;
        const size_t got = bytes != nullptr ? n : 0;
        if (kind == 2)
          UCBOREncode_AddBytes_3(&e, tl, il, t, bytes, got);
        else
          UCBOREncode_AddText_3(&e, tl, il, t, reinterpret_cast<const char *>(bytes), got);
        model.Counted();
        break;
      }
      case 4: {
        const uint32_t v = 18u + (arg & 7u);  // 20..23 valid, the others refused
        UCBOREncode_AddSimple_3(&e, tl, il, t, v);
        if (v >= 20 && v <= 23)
          model.Counted();
        else
          model.error = UCBOR_ERR_BAD_SIMPLE_VALUE;
        break;
      }
      case 5: {
        // Unchecked; the two-byte form below 32 is not well formed, so the
        // values 24..31 are left out.
        uint8_t v = static_cast<uint8_t>(c.Word(1));
        if (v >= 24 && v < 32) v = static_cast<uint8_t>(v + 8);
        UCBOREncode_AddRawSimple_3(&e, tl, il, t, v);
        model.Counted();
        break;
      }
      case 6: {
        const uint32_t bits = static_cast<uint32_t>(c.Word(4));
        float f;
        memcpy(&f, &bits, sizeof f);
        UCBOREncode_AddFloat_3(&e, tl, il, t, f);
        model.Counted();
        break;
      }
      case 7: {
        const uint64_t bits = c.Word(8);
        double d;
        memcpy(&d, &bits, sizeof d);
        UCBOREncode_AddDouble_3(&e, tl, il, t, d);
        model.Counted();
        break;
      }
      case 8:
      case 9: {
        const uint8_t wrap = (arg & 4) ? UCBOR_WRAP_IN_BYTES : UCBOR_NO_WRAP;
        if (kind == 8)
          UCBOREncode_OpenArray_3(&e, tl, il, t, wrap);
        else
          UCBOREncode_OpenMap_3(&e, tl, il, t, wrap);
        if (model.error != 0) break;
        if (model.depth == UCBOR_ENCODE_MAX_NESTING) {
          model.error = UCBOR_ERR_TOO_DEEP;
          break;
        }
        model.Counted();
        model.depth++;
        model.isMap[model.depth] = kind == 9;
        if (wrap && model.Visible()) model.wrappedFrom = model.depth;
        break;
      }
      case 10:
        UCBOREncode_CloseArray(&e);
        if (model.depth == 0) {
          model.error = UCBOR_ERR_CLOSE_WITHOUT_OPEN;
        } else {
          if (model.wrappedFrom == model.depth) model.wrappedFrom = 0xFF;
          model.depth--;
        }
        break;
      case 11:
        if (inMap) {
          UCBOREncode_AddRaw(&e, UCBOREncoded{{g_rawEntry, sizeof g_rawEntry}, 2});
          model.Counted();
        } else {
          UCBOREncode_AddRaw(&e, UCBOREncoded{{g_rawItems, sizeof g_rawItems}, 2});
          model.Counted(2, 2);
        }
        break;
      default: {
        // A tag for the next value; tags 0..3 give their content a type the
        // decoder checks, and 2^64-1 means none.
        uint64_t v = c.Word(static_cast<size_t>(1u << (arg & 3)));
        if (v < 4) v += 4;
        if (v != UCBOR_NO_TAG) tag = v;
        break;
      }
    }
  }
  // Close what is still open, unless the sequence already failed.
  while (model.error == 0 && model.depth > 0) {
    UCBOREncode_CloseArray(&e);
    if (model.wrappedFrom == model.depth) model.wrappedFrom = 0xFF;
    model.depth--;
  }
  *m = model;
  const uint32_t rc = UCBOREncode_Finish2(&e, result);
  size_t again = 0;
  Require(UCBOREncode_Finish(&e, &again) == rc);  // finishing changes nothing
  *len = rc == UCBOR_SUCCESS ? result->bytes.len : 0;
  if (rc == UCBOR_SUCCESS) Require(again == *len);
  return rc;
}

bool GuardsIntact(const uint8_t *frame, size_t cap) {
  for (size_t i = 0; i < kGuard; i++) {
    if (frame[i] != kGuardByte || frame[kGuard + cap + i] != kGuardByte) return false;
  }
  return true;
}

void CheckDecodes(const uint8_t *bytes, size_t len, const Model &m) {
  UCBORDecodeCtx d;
  UCBORDecode_Init(&d, bytes, len, UCBOR_DECODE_MODE_NORMAL);
  UCBORDecodedItem item;
  size_t n = 0, top = 0;
  uint32_t rc;
  while ((rc = UCBORDecode_GetNext(&d, &item)) == UCBOR_SUCCESS) {
    n++;
    if (item.nestingLevel == 0) top++;
  }
  Require(rc == UCBOR_ERR_END_OF_INPUT && UCBORDecode_Finish(&d) == UCBOR_SUCCESS);
  Require(n == m.decodedItems && top == m.topItems);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static uint8_t frame[kGuard + kMaxArea + kGuard];
  Model model;
  UCBOREncoded result{};
  size_t measured = 0, len = 0;

  const uint32_t sized =
      Run(data, size, nullptr, USEFUL_BUF_SIZE_ONLY_CAPACITY, &model, &measured, &result);
  Require(sized == model.error);
  if (sized == UCBOR_SUCCESS)
    Require(result.bytes.ptr == nullptr && result.items == model.topItems);
  if (sized != UCBOR_SUCCESS || measured > kMaxArea) return 0;

  memset(frame, kGuardByte, kGuard + measured + kGuard);
  Require(Run(data, size, frame + kGuard, measured, &model, &len, &result) == UCBOR_SUCCESS);
  Require(len == measured && result.bytes.ptr == frame + kGuard && result.items == model.topItems);
  Require(GuardsIntact(frame, measured));
  CheckDecodes(frame + kGuard, len, model);

  if (measured == 0) return 0;
  memset(frame, kGuardByte, kGuard + measured + kGuard);
  Require(Run(data, size, frame + kGuard, measured - 1, &model, &len, &result) ==
          UCBOR_ERR_NO_ROOM);
  // Nothing lands outside the short area, not even in its missing last byte.
  Require(GuardsIntact(frame, measured - 1) && frame[kGuard + measured - 1] == kGuardByte);
  return 0;
}
