/*
 * Takes the payload out of a tagged COSE_Sign1, flattens its nested maps into a list of encoder
 * steps, and replays that list to build the bytes again. PayloadFromSign1 has to run first, on an
 * empty Payload: it appends the steps, with RecordMap adding those of each group map, and
 * DecodePayload and EncodePayload then only read them. Strings in the steps point into buffers
 * held by the same Payload, so those must stay unchanged while the steps are in use.
 */
#include "bench/cbor_payload.h"

namespace bench {

namespace {

constexpr uint64_t kTagSign1 = 18;
constexpr uint16_t kSign1Members = 4;
constexpr size_t kSign1PayloadIndex = 2;

// Every item of one encoded map, `shift` levels deeper than it stands alone.
// The first item (the map) takes the given label and wrap.
bool RecordMap(const std::vector<uint8_t> &bytes, uint8_t shift, const UCBORDecodedItem *entry,
               Payload *out) {
  UCBORDecodeCtx d;
  UCBORDecode_Init(&d, bytes.data(), bytes.size(), UCBOR_DECODE_MODE_NORMAL);
  UCBORDecodedItem item;
  bool first = true;
  uint32_t r;
  while ((r = UCBORDecode_GetNext(&d, &item)) == UCBOR_SUCCESS) {
    if (first && (item.type != UCBOR_TYPE_MAP || item.nestingLevel != 0)) return false;
    EncodeStep s{item,
                 {},
                 static_cast<uint8_t>(item.nestingLevel + shift),
                 UCBOR_NO_WRAP,
                 UCBORDecode_MemberCount(&d, &item)};
    // Standing alone, the group map has no label, so it takes over the one of the byte string that
    // carried it. An entry 3: h'..' becomes one step: a map at level 1 with label 3, wrapped in
    // bytes.
    if (first && entry != nullptr) {
      s.item.labelType = entry->labelType;
      s.item.label = entry->label;
      s.wrap = UCBOR_WRAP_IN_BYTES;
    }
    if (s.item.labelType == UCBOR_LABEL_TEXT)
      s.text_label.assign(reinterpret_cast<const char *>(s.item.label.string.ptr),
                          s.item.label.string.len);
    out->steps.push_back(s);
    out->items++;
    first = false;
  }
  // The loop ends on the first code other than success, and only end of input is accepted. An
  // empty buffer fails too, since first is then still true.
  return r == UCBOR_ERR_END_OF_INPUT && UCBORDecode_Finish(&d) == UCBOR_SUCCESS && !first;
}

bool Walk(const std::vector<uint8_t> &bytes) {
  UCBORDecodeCtx d;
  UCBORDecode_Init(&d, bytes.data(), bytes.size(), UCBOR_DECODE_MODE_NORMAL);
  UCBORDecodedItem item;
  uint32_t r;
  while ((r = UCBORDecode_GetNext(&d, &item)) == UCBOR_SUCCESS) {
  }
  return r == UCBOR_ERR_END_OF_INPUT && UCBORDecode_Finish(&d) == UCBOR_SUCCESS;
}

}  // namespace

bool PayloadFromSign1(const uint8_t *sign1, size_t length, Payload *out) {
  UCBORDecodeCtx d;
  UCBORDecode_Init(&d, sign1, length, UCBOR_DECODE_MODE_NORMAL);
  UCBORDecodedItem item;
  if (UCBORDecode_GetNext(&d, &item) != UCBOR_SUCCESS || item.type != UCBOR_TYPE_ARRAY ||
      item.tag != kTagSign1 || item.value.count != kSign1Members)
    return false;
  // Depth 1 is the outer array. A header map with members raises it, and they are read until it
  // falls back, so that i counts only members of the array.
  for (size_t i = 0; i < kSign1Members; i++) {
    if (UCBORDecode_GetNext(&d, &item) != UCBOR_SUCCESS) return false;
    while (UCBORDecode_Depth(&d) > 1)  // skip the members of a header map
      if (UCBORDecode_GetNext(&d, &item) != UCBOR_SUCCESS) return false;
    if (i == kSign1PayloadIndex) {
      if (item.type != UCBOR_TYPE_BYTES) return false;
      out->bytes.assign(item.value.string.ptr, item.value.string.ptr + item.value.string.len);
    }
  }

  // The payload map: each entry a group map wrapped in a byte string.
  UCBORDecode_Init(&d, out->bytes.data(), out->bytes.size(), UCBOR_DECODE_MODE_NORMAL);
  if (UCBORDecode_GetNext(&d, &item) != UCBOR_SUCCESS || item.type != UCBOR_TYPE_MAP) return false;
  out->steps.push_back({item, {}, 0, UCBOR_NO_WRAP, UCBORDecode_MemberCount(&d, &item)});
  out->items++;
  uint32_t r;
  while ((r = UCBORDecode_GetNext(&d, &item)) == UCBOR_SUCCESS) {
    // The byte string is counted here and the map inside it again in RecordMap, though both share
    // one step. Three groups of two plain members give 1 + 3 * 4 = 13 items but 1 + 3 * 3 = 10
    // steps.
    out->items++;
    if (item.type != UCBOR_TYPE_BYTES || item.labelType != UCBOR_LABEL_INT64) return false;
    std::vector<uint8_t> group(item.value.string.ptr,
                               item.value.string.ptr + item.value.string.len);
    // Stored before it is recorded, because the steps keep pointers into the stored copy. Growing
    // groups later moves the inner vectors but not their heap buffers, so those pointers hold.
    out->groups.push_back(group);
    if (!RecordMap(out->groups.back(), 1, &item, out)) return false;
  }
  return r == UCBOR_ERR_END_OF_INPUT && UCBORDecode_Finish(&d) == UCBOR_SUCCESS;
}

bool DecodePayload(const Payload &p) {
  bool ok = Walk(p.bytes);
  // Walk(g) stands left of && so that it still runs after an earlier failure.
  for (const auto &g : p.groups) ok = Walk(g) && ok;
  return ok;
}

size_t EncodePayload(const Payload &p, uint8_t *area, size_t size) {
  UCBOREncodeCtx e;
  UCBOREncode_Init(&e, area, size);
  uint8_t depth = 0;
  for (const EncodeStep &s : p.steps) {
    // A step at a lower level than the open depth ends the containers in between. With levels 0,
    // 1, 2, 1 and containers at 0 and 1, depth is 2 at the last step, so one close ends the first
    // group.
    for (; depth > s.level; depth--) UCBOREncode_CloseArray(&e);
    const UCBORDecodedItem &i = s.item;
    const char *tl = i.labelType == UCBOR_LABEL_TEXT ? s.text_label.c_str() : UCBOR_NO_TEXT_LABEL;
    int64_t il = UCBOR_NO_INT_LABEL;
    if (i.labelType == UCBOR_LABEL_INT64) {
      il = i.label.i64;
    } else if (i.labelType != UCBOR_LABEL_NONE && i.labelType != UCBOR_LABEL_TEXT) {
      return 0;  // not found in token payloads
    }
    const uint64_t tag = i.tagBits != 0 ? i.tag : UCBOR_NO_TAG;
    switch (i.type) {
      case UCBOR_TYPE_INT64:
        UCBOREncode_AddInt64_3(&e, tl, il, tag, i.value.i64);
        break;
      case UCBOR_TYPE_UINT64:
        UCBOREncode_AddUInt64_3(&e, tl, il, tag, i.value.u64);
        break;
      case UCBOR_TYPE_BYTES:
      case UCBOR_TYPE_POS_BIGNUM:
      case UCBOR_TYPE_NEG_BIGNUM:
        UCBOREncode_AddBytes_3(&e, tl, il, tag, i.value.string.ptr, i.value.string.len);
        break;
      case UCBOR_TYPE_TEXT:
      case UCBOR_TYPE_DATE_STRING:
        UCBOREncode_AddText_3(&e, tl, il, tag, reinterpret_cast<const char *>(i.value.string.ptr),
                              i.value.string.len);
        break;
      case UCBOR_TYPE_DATE_EPOCH:
        if (i.value.date.fraction == 0)
          UCBOREncode_AddInt64_3(&e, tl, il, tag, i.value.date.seconds);
        else
          UCBOREncode_AddDouble_3(
              &e, tl, il, tag, static_cast<double>(i.value.date.seconds) + i.value.date.fraction);
        break;
      case UCBOR_TYPE_FALSE:
      case UCBOR_TYPE_TRUE:
      case UCBOR_TYPE_NULL:
      case UCBOR_TYPE_UNDEFINED:
        UCBOREncode_AddSimple_3(&e, tl, il, tag, i.type);
        break;
      case UCBOR_TYPE_UNKNOWN_SIMPLE:
        UCBOREncode_AddRawSimple_3(&e, tl, il, tag, i.value.simple);
        break;
      case UCBOR_TYPE_FLOAT:
        UCBOREncode_AddFloat_3(&e, tl, il, tag, i.value.f32);
        break;
      case UCBOR_TYPE_DOUBLE:
        UCBOREncode_AddDouble_3(&e, tl, il, tag, i.value.f64);
        break;
      case UCBOR_TYPE_ARRAY:
      case UCBOR_TYPE_MAP:
        if (i.type == UCBOR_TYPE_ARRAY)
          UCBOREncode_OpenArray_3(&e, tl, il, tag, s.wrap);
        else
          UCBOREncode_OpenMap_3(&e, tl, il, tag, s.wrap);
        if (s.members == 0)
          UCBOREncode_CloseArray(&e);
        else
          depth++;
        break;
      default:
        return 0;
    }
  }
  for (; depth > 0; depth--) UCBOREncode_CloseArray(&e);
  size_t length = 0;
  // The add calls are not checked one by one; an encoding error is taken from Finish and becomes
  // length 0.
  return UCBOREncode_Finish(&e, &length) == UCBOR_SUCCESS ? length : 0;
}

}  // namespace bench
