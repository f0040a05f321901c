// DER writer: the node list, constructions and serialization.
#include "cms/asn1_writer.h"

#include <string.h>

#include "base/alloc.h"
#include "cms/asn1_writer_internal.h"

namespace {

constexpr uint32_t kLowTagLimit = 30;  // above: the tag number follows the first octet
// One following octet carries seven tag bits, so 127 is the largest number it can hold.
constexpr uint32_t kTwoOctetTagLimit = 127;
constexpr uint8_t kHighTagMarker = 0x1F;
constexpr uint8_t kMoreOctets = 0x80;
constexpr uint8_t kSevenBits = 0x7F;
constexpr uint64_t kShortLengthLimit = 127;
// With this bit set, the low seven bits of the first length octet count the octets that follow;
// with it clear they are the length itself.
constexpr uint8_t kLongLengthFlag = 0x80;
constexpr uint8_t kClassBitsMask = 0xC0;

// Node tag numbers have at most 14 bits, which fit two groups of seven, so three octets are the
// maximum. Tag 31 takes two, tag 200 three. The answer must match what WriteIdentifier emits,
// because sizes are summed from here before anything is written.
uint64_t IdentifierOctets(uint32_t tagNumber) {
  if (tagNumber <= kLowTagLimit) return 1;
  if (tagNumber <= kTwoOctetTagLimit) return 2;
  return 3;
}

// Length 127 takes one octet; 300 (0x012C) needs two value octets plus the leading count, so
// three.
uint64_t LengthOctets(uint64_t length) {
  if (length <= kShortLengthLimit) return 1;
  uint64_t n = 0;
  for (uint64_t v = length; v != 0; v >>= 8) n++;
  return 1 + n;
}

// Identifier octets + length octets + length, or -1 when that does not fit
// the node's 32-bit size field.
int64_t EncodedSize(uint32_t identifier, uint64_t length) {
  // Bounding the length first keeps the sum below from wrapping; the second test catches a length
  // that fits alone but not with its header.
  if (length > static_cast<uint64_t>(INT32_MAX)) return -1;
  uint64_t total = IdentifierOctets(identifier & ASN1W_ID_TAG_MASK) + LengthOctets(length) + length;
  if (total > static_cast<uint64_t>(INT32_MAX)) return -1;
  return static_cast<int64_t>(total);
}

// Rejects stray low bits, so a caller cannot slip in the constructed bit: 0x80 passes, 0xA0 does
// not.
bool ValidClass(uint8_t classBits) {
  return (classBits & ~kClassBitsMask) == 0;
}

// Recomputes a node's encoded size after its identifier or length changed.
bool Resize(ASN1WriterNode *n) {
  int64_t size = EncodedSize(n->identifier, n->length);
  if (size < 0) return false;
  n->encodedSize = static_cast<int32_t>(size);
  return true;
}

// A retag changed the encoded size of n by delta: the constructions around it
// that are already closed counted its old size, so each of them grows by the
// delta too (which may change their own length octets in turn).
bool Propagate(ASN1Writer *w, ASN1WriterNode *n, int64_t delta) {
  // Starting one level above n, each round finds the closed construction around the current
  // member. Constructions still open lie below w->depth and are left out, since they sum their
  // members when they close. Example: a retag adds 1 octet inside a construction of length 127;
  // its length becomes 128, its own size goes from 129 to 131, and the next level out grows by 2.
  ASN1WriterNode *member = n;
  for (int32_t d = n->depth - 1; d >= w->depth && delta != 0; d--) {
    // A construction is added before its members, so the nearest older node that is not deeper
    // than d is the one that encloses member.
    ASN1WriterNode *c = member->older;
    while (c != nullptr && c->depth > d) c = c->older;
    if (c == nullptr || c->depth != d || c->identifier == ASN1W_ID_RAW) return false;
    int64_t before = c->encodedSize;
    int64_t length = static_cast<int64_t>(c->length) + delta;
    if (length < 0) return false;
    c->length = static_cast<uint64_t>(length);
    if (!Resize(c)) return false;
    // What the next level sees is the change in this construction's whole size, which can exceed
    // the incoming delta when its length octets grow.
    delta = c->encodedSize - before;
    member = c;
  }
  return true;
}

uint8_t *WriteIdentifier(uint8_t *p, uint32_t identifier) {
  uint32_t tag = identifier & ASN1W_ID_TAG_MASK;
  // Bits 31-29 of the internal form drop back to bits 7-5 of the leading octet.
  uint8_t lead = static_cast<uint8_t>((identifier & (ASN1W_ID_CLASS_MASK | ASN1W_ID_CONSTRUCTED)) >>
                                      ASN1W_ID_OCTET_SHIFT);
  if (tag <= kLowTagLimit) {
    *p++ = static_cast<uint8_t>(lead | tag);
    return p;
  }
  *p++ = static_cast<uint8_t>(lead | kHighTagMarker);
  // Tag 200 goes out as the marker octet, then 0x81 (high group 1, more octets follow), then 0x48
  // (low group 72).
  if (tag > kTwoOctetTagLimit) *p++ = static_cast<uint8_t>((tag >> 7) | kMoreOctets);
  *p++ = static_cast<uint8_t>(tag & kSevenBits);
  return p;
}

uint8_t *WriteLength(uint8_t *p, uint64_t length) {
  uint64_t octets = LengthOctets(length);
  if (octets == 1) {
    *p++ = static_cast<uint8_t>(length);
    return p;
  }
  uint64_t n = octets - 1;
  *p++ = static_cast<uint8_t>(kLongLengthFlag | n);
  // Most significant octet first: 300 becomes 0x82 0x01 0x2C.
  for (uint64_t i = n; i > 0; i--) *p++ = static_cast<uint8_t>(length >> (8 * (i - 1)));
  return p;
}

}  // namespace

void ASN1Writer__fail(ASN1Writer *w, uint32_t error) {
  if (w->error == ASN1W_OK) w->error = error;
}

void ASN1Writer__addNode(ASN1Writer *w, uint32_t identifier, const uint8_t *content,
                         uint64_t contentSize, uint64_t length, bool owned) {
  // A raw element brings its own header, so its size is just its content; other nodes get header
  // octets computed from length. A construction passes contentSize 0, because its members follow
  // as separate nodes.
  int64_t size = identifier == ASN1W_ID_RAW ? (contentSize > static_cast<uint64_t>(INT32_MAX)
                                                   ? -1
                                                   : static_cast<int64_t>(contentSize))
                                            : EncodedSize(identifier, length);
  if (size < 0) {
    // Ownership passes to this call even when it fails, so callers must not free the content
    // afterwards.
    if (owned) _lumiot_free(const_cast<uint8_t *>(content));
    ASN1Writer__fail(w, ASN1W_ERR_MISUSE);
    return;
  }
  auto *n = static_cast<ASN1WriterNode *>(_lumiot_malloc(sizeof(ASN1WriterNode)));
  if (n == nullptr) {
    if (owned) _lumiot_free(const_cast<uint8_t *>(content));
    ASN1Writer__fail(w, ASN1W_ERR_NO_MEMORY);
    return;
  }
  // Both links are needed: closing and retagging walk from newest to older, while serialization
  // writes from oldest to newer.
  n->older = w->newest;
  n->newer = nullptr;
  n->identifier = identifier;
  n->length = length;
  n->content = content;
  n->contentSize = contentSize;
  n->owned = owned ? 1 : 0;
  // The depth is the sole record of nesting: members of a construction stand one deeper than its
  // own node.
  n->depth = w->depth;
  n->encodedSize = static_cast<int32_t>(size);
  if (w->newest != nullptr) w->newest->newer = n;
  w->newest = n;
}

uint8_t *ASN1Writer__allocContent(ASN1Writer *w, uint64_t size) {
  // The allocator takes a 32-bit size; a larger request would be cut by the cast and return a
  // block too small for the content.
  if (size > UINT32_MAX) {
    ASN1Writer__fail(w, ASN1W_ERR_MISUSE);
    return nullptr;
  }
  auto *p = static_cast<uint8_t *>(_lumiot_malloc(static_cast<uint32_t>(size)));
  if (p == nullptr) ASN1Writer__fail(w, ASN1W_ERR_NO_MEMORY);  // like a node: out of memory
  return p;
}

uint32_t ASN1Writer__identifier(uint8_t identifierOctet) {
  constexpr uint8_t kTagBits = 0x1F;
  constexpr uint8_t kClassAndConstructed = 0xE0;
  // 0x30 becomes 0x20000010: constructed bit at 29, tag number 16.
  return (static_cast<uint32_t>(identifierOctet & kClassAndConstructed) << ASN1W_ID_OCTET_SHIFT) |
         (identifierOctet & kTagBits);
}

ASN1Writer *ASN1Writer_new(void) {
  auto *w = static_cast<ASN1Writer *>(_lumiot_malloc(sizeof(ASN1Writer)));
  if (w == nullptr) return nullptr;
  w->newest = nullptr;
  w->depth = 0;
  w->error = ASN1W_OK;
  return w;
}

void ASN1Writer_delete(ASN1Writer *w) {
  if (w == nullptr) return;
  ASN1WriterNode *n = w->newest;
  while (n != nullptr) {
    // The link must be read before the node holding it is freed.
    ASN1WriterNode *older = n->older;
    if (n->owned) _lumiot_free(const_cast<uint8_t *>(n->content));
    _lumiot_free(n);
    n = older;
  }
  _lumiot_free(w);
}

void ASN1Writer_writeEncoding(ASN1Writer *w, uint8_t identifier, const uint8_t *content,
                              uint64_t length) {
  if (content == nullptr && length != 0) {
    ASN1Writer__fail(w, ASN1W_ERR_MISUSE);
    return;
  }
  ASN1Writer__addNode(w, ASN1Writer__identifier(identifier), content, length, length, false);
}

// The bytes are not parsed. ASN1W_ID_RAW cannot collide with an ordinary identifier, whose bits
// 14-28 are zero.
void ASN1Writer_writeRawEncoding(ASN1Writer *w, const uint8_t *encoding, uint64_t length) {
  if (encoding == nullptr && length != 0) {
    ASN1Writer__fail(w, ASN1W_ERR_MISUSE);
    return;
  }
  ASN1Writer__addNode(w, ASN1W_ID_RAW, encoding, length, length, false);
}

void ASN1Writer__beginConstruction(ASN1Writer *w, uint8_t classBits, uint32_t tagNumber) {
  if (!ValidClass(classBits) || tagNumber > ASN1W_ID_TAG_MASK) {
    ASN1Writer__fail(w, ASN1W_ERR_MISUSE);
  } else {
    uint32_t id = (static_cast<uint32_t>(classBits) << ASN1W_ID_OCTET_SHIFT) |
                  ASN1W_ID_CONSTRUCTED | tagNumber;
    // The node goes in before the depth rises, so it stands one level above its members. Its
    // length stays 0 until the construction closes.
    ASN1Writer__addNode(w, id, nullptr, 0, 0, false);
  }
  // Raised even when the node is missing, so that begin and end stay paired.
  w->depth++;
}

void ASN1Writer__endConstruction(ASN1Writer *w) {
  if (w->depth <= 0) {
    ASN1Writer__fail(w, ASN1W_ERR_MISUSE);
    return;
  }
  uint64_t sum = 0;
  ASN1WriterNode *n = w->newest;
  while (n != nullptr && n->depth >= w->depth) {
    // Direct members alone count; deeper nodes are already inside their own construction's size.
    // For a SEQUENCE holding a 3-octet INTEGER and a nested 4-octet SEQUENCE, the sum is 7.
    if (n->depth == w->depth) sum += static_cast<uint64_t>(n->encodedSize);
    n = n->older;
  }
  w->depth--;
  // No construction node when its allocation failed (the error is set then).
  if (n == nullptr || n->depth != w->depth || n->identifier == ASN1W_ID_RAW ||
      (n->identifier & ASN1W_ID_CONSTRUCTED) == 0 || n->contentSize != 0) {
    ASN1Writer__fail(w, ASN1W_ERR_MISUSE);
    return;
  }
  n->length = sum;
  // The size set at opening covered an empty element; it must be right before an outer
  // construction sums it.
  if (!Resize(n)) ASN1Writer__fail(w, ASN1W_ERR_MISUSE);
}

void ASN1Writer__tagImplicit(ASN1Writer *w, uint8_t classBits, uint32_t tagNumber) {
  ASN1WriterNode *n = w->newest;
  if (n == nullptr || n->identifier == ASN1W_ID_RAW || !ValidClass(classBits) ||
      tagNumber > ASN1W_ID_TAG_MASK) {
    ASN1Writer__fail(w, ASN1W_ERR_MISUSE);
    return;
  }
  int64_t before = n->encodedSize;
  // To retag a construction itself, call this straight after opening it, while its node is still
  // the newest.
  n->identifier = (n->identifier & ASN1W_ID_CONSTRUCTED) |
                  (static_cast<uint32_t>(classBits) << ASN1W_ID_OCTET_SHIFT) | tagNumber;
  if (!Resize(n) || !Propagate(w, n, n->encodedSize - before))
    ASN1Writer__fail(w, ASN1W_ERR_MISUSE);
}

uint32_t ASN1Writer_getError(const ASN1Writer *w) {
  return w->error;
}

// Overwrites whatever is there, unlike ASN1Writer__fail; passing ASN1W_OK clears an earlier error.
void ASN1Writer_setError(ASN1Writer *w, uint32_t error) {
  w->error = error;
}

uint32_t ASN1Writer_serialize(ASN1Writer *w, uint8_t *area, uint64_t capacity, uint64_t *length) {
  if (w->error != ASN1W_OK) return w->error;
  if (w->depth != 0) {
    *length = 0;
    return ASN1W_ERR_MISUSE;
  }
  uint64_t total = 0;
  ASN1WriterNode *oldest = nullptr;
  for (ASN1WriterNode *n = w->newest; n != nullptr; n = n->older) {
    // Top-level nodes already include everything nested in them, so adding deeper ones would count
    // bytes twice.
    if (n->depth == 0) total += static_cast<uint64_t>(n->encodedSize);
    oldest = n;
  }
  *length = total;
  // A measuring call with a null area therefore returns ASN1W_ERR_NO_ROOM for a non-empty
  // encoding, with *length filled in; callers must expect that result.
  if (area == nullptr) capacity = 0;
  if (total > capacity) return ASN1W_ERR_NO_ROOM;

  // Worst case header: 3 identifier octets + 9 length octets.
  constexpr uint64_t kMaxHeader = 12;
  const uintptr_t areaStart = reinterpret_cast<uintptr_t>(area);
  // Content made in place goes to its position before any header or other
  // content can overwrite it.
  uint64_t at = 0;
  for (ASN1WriterNode *n = oldest; n != nullptr; n = n->newer) {
    if (n->identifier != ASN1W_ID_RAW) {
      uint8_t header[kMaxHeader];
      // The header is built in a scratch buffer just to learn its length, so at stays the offset
      // where this node's content belongs.
      at += static_cast<uint64_t>(WriteLength(WriteIdentifier(header, n->identifier), n->length) -
                                  header);
    }
    const uintptr_t c = reinterpret_cast<uintptr_t>(n->content);
    if (n->contentSize != 0 && c >= areaStart && c - areaStart < capacity) {
      if (n->contentSize > total - at || n->contentSize > capacity - (c - areaStart))
        return ASN1W_ERR_MISUSE;
      // Source and target may overlap, for example when content shifts by a few octets, so memcpy
      // would not do.
      if (n->content != area + at) memmove(area + at, n->content, n->contentSize);
      // The write pass below must read from the new position, as the old one may be overwritten by
      // then.
      n->content = area + at;
    }
    at += n->contentSize;
  }

  uint8_t *p = area;
  // The bound is the measured total, not the capacity, so the write pass cannot run past the
  // reported length.
  uint8_t *end = area == nullptr ? nullptr : area + total;
  for (ASN1WriterNode *n = oldest; n != nullptr; n = n->newer) {
    if (n->identifier != ASN1W_ID_RAW) {
      uint8_t header[kMaxHeader];
      uint8_t *h = WriteLength(WriteIdentifier(header, n->identifier), n->length);
      uint64_t headerLen = static_cast<uint64_t>(h - header);
      if (headerLen > static_cast<uint64_t>(end - p)) return ASN1W_ERR_MISUSE;
      memcpy(p, header, headerLen);
      p += headerLen;
    }
    if (n->contentSize != 0) {
      if (n->contentSize > static_cast<uint64_t>(end - p)) return ASN1W_ERR_MISUSE;
      // Content moved by the first pass already stands at p and is skipped.
      if (n->content != p) memcpy(p, n->content, n->contentSize);
      p += n->contentSize;
    }
  }
  return ASN1W_OK;
}
