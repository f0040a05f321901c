/*
 * Turns one encoded CBOR item into a CborNode tree, or counts its items by the same walk. Walk
 * reads one head at a time: it handles short tags and most simple values itself and passes other
 * heads to libcbor, whose callbacks feed a Builder. The Builder keeps the open containers on its
 * own stack rather than recursing, and puts each finished item into the innermost one. The first
 * error it records ends the walk. SameItem compares two finished trees.
 */
#include "verifier/cbor_tree.h"

#include <cbor.h>

#include <cmath>
#include <cstring>

namespace lt {
namespace {

// RFC 8949 section 3.3: simple values 0..23 sit in the initial byte, 32..255
// follow 0xF8; 0xF8 with a value below 32 is not well-formed. libcbor's
// streaming decoder takes only false, true, null and undefined, so the
// others are read here.
constexpr uint8_t kSimpleFirst = 0xE0;
// This is simple value 19. The next four bytes, 0xF4 to 0xF7, are false, true, null and undefined,
// which go to libcbor.
constexpr uint8_t kSimpleLastInline = 0xF3;
constexpr uint8_t kSimpleOneByte = 0xF8;
constexpr uint8_t kSimpleOneByteMin = 32;
// Tags 0..23 sit in the initial byte (0xC0..0xD7); libcbor 0.8's streaming
// decoder refuses 6..20 of them, so these heads are read here too.
constexpr uint8_t kTagFirst = 0xC0;
// Larger tag numbers follow a head of 0xD8 to 0xDB, and those heads go to libcbor.
constexpr uint8_t kTagLastInline = 0xD7;

// A container, or an indefinite-length string, that has begun and still waits for members, chunks
// or its break.
struct Frame {
  CborNode node;
  bool indefinite = false;
  bool chunks = false;     // an indefinite string: only chunks of its type until break
  uint64_t remaining = 0;  // definite: members (array) or entries (map) still to come
  bool have_key = false;   // map: a key waits for its value
  CborNode key;
};

// The state of one walk. Each item passes through StartItem or, as a chunk, through String, so
// that it is counted once; Emit then places it. A Builder serves a single input, as nothing resets
// it.
struct Builder {
  std::vector<Frame> stack;
  std::vector<uint64_t> tags;  // tags read, waiting for their item
  CborNode root;
  bool done = false;
  std::string error;  // set by a callback; the decoding stops at once
  size_t items = 0;
  bool count_only = false;  // the same walk, building nothing (CountCborItems)

  bool Count() {
    // Counted before the comparison: item 131072 still passes and item 131073 fails.
    if (++items > kCborMaxItems) {
      Fail("more than " + std::to_string(kCborMaxItems) +
           " items in one buffer (the verifier's bound)");
      return false;
    }
    return true;
  }
  void Fail(const std::string &why) {
    // The first reason is kept, so a later one cannot hide the cause.
    if (error.empty()) error = why;
  }
  bool InChunks() const { return !stack.empty() && stack.back().chunks; }
  // A new item (not a chunk) may begin here, and is counted.
  bool StartItem() {
    if (InChunks()) {
      Fail(
          "an indefinite-length string holds something other than definite chunks of its type (RFC "
          "8949 section 3.2.3)");
      return false;
    }
    return Count();
  }

  // A whole item: into its container, closing every container it completes.
  void Emit(CborNode n) {
    // Each turn places n, and if that fills the container, the container becomes the next n. For
    // 82 01 81 02, the array [1, [2]], the 2 fills the inner array, the inner array fills the
    // outer one, and the outer one, with the stack now empty, becomes root.
    for (;;) {
      if (stack.empty()) {
        root = std::move(n);
        done = true;
        return;
      }
      Frame &f = stack.back();
      if (f.node.kind == CborNode::kArray) {
        if (!count_only) f.node.items.push_back(std::move(n));
      } else if (!f.have_key) {
        if (!count_only) f.key = std::move(n);
        // The entry is not complete yet, so remaining is left alone until the value arrives.
        f.have_key = true;
        return;
      } else {
        if (!count_only) f.node.entries.emplace_back(std::move(f.key), std::move(n));
        f.key = CborNode();
        f.have_key = false;
      }
      // The order matters: an indefinite container has remaining 0, and decrementing that would
      // wrap around. Such a container is closed by Break instead.
      if (f.indefinite || --f.remaining > 0) return;
      // f refers into the stack, so its node must be moved out before pop_back destroys it.
      n = std::move(f.node);
      stack.pop_back();
    }
  }

  void Scalar(CborNode n) {
    if (!error.empty()) return;
    if (!StartItem()) return;
    n.tags = std::move(tags);
    // A moved-from vector has unspecified content; clearing it keeps these tags off the next item.
    tags.clear();
    Emit(std::move(n));
  }

  void Open(CborNode::Kind kind, bool indefinite, uint64_t count, bool chunks) {
    if (!error.empty()) return;
    if (!StartItem()) return;
    CborNode n;
    n.kind = kind;
    n.indefinite = indefinite;
    // The tags are taken as the container opens, so tags read later belong to its members.
    n.tags = std::move(tags);
    tags.clear();
    // No member will ever arrive to close an empty definite container such as 0x80, so it is
    // finished here. It needs no frame, which is why the depth check comes later.
    if (!indefinite && count == 0) {
      Emit(std::move(n));
      return;
    }
    // Indefinite strings take a frame too and count towards the depth.
    if (stack.size() >= kCborMaxDepth) {
      Fail("containers nested deeper than " + std::to_string(kCborMaxDepth) +
           " levels (the verifier's bound)");
      return;
    }
    Frame f;
    f.node = std::move(n);
    f.indefinite = indefinite;
    f.chunks = chunks;
    f.remaining = count;
    stack.push_back(std::move(f));
  }

  // A definite string is either an item of its own or, inside an indefinite string, a chunk joined
  // to the bytes so far. 5F 41 01 41 02 FF gives the bytes 01 02 and counts three items: the
  // opening head and two chunks.
  void String(CborNode::Kind kind, const uint8_t *p, size_t n) {
    if (!error.empty()) return;
    if (InChunks()) {
      Frame &f = stack.back();
      if (f.node.kind != kind) {
        Fail("an indefinite-length string holds a chunk of another type (RFC 8949 section 3.2.3)");
        return;
      }
      if (!Count()) return;
      if (!count_only) f.node.bytes.insert(f.node.bytes.end(), p, p + n);
      return;
    }
    CborNode s;
    s.kind = kind;
    if (!count_only) s.bytes.assign(p, p + n);
    Scalar(std::move(s));
  }

  void Tag(uint64_t t) {
    if (!error.empty()) return;
    if (InChunks()) {
      Fail("a tag inside an indefinite-length string (RFC 8949 section 3.2.3)");
      return;
    }
    // Tags count as items, so a long run of them meets the same bound.
    if (Count()) tags.push_back(t);
  }

  void Break() {
    if (!error.empty()) return;
    if (stack.empty() || !stack.back().indefinite) {
      Fail("a break (0xFF) outside an indefinite-length item (RFC 8949 section 3.2.1)");
      return;
    }
    // The break would otherwise leave the tags waiting, and they would attach to whatever item
    // follows the container.
    if (!tags.empty()) {
      Fail("a tag without its item before a break");
      return;
    }
    Frame &f = stack.back();
    if (f.have_key) {
      Fail("an indefinite-length map ends after a key without its value (RFC 8949 section 3.2.2)");
      return;
    }
    CborNode n = std::move(f.node);
    stack.pop_back();
    // The closed item may in turn be the last member of its parent, which Emit checks.
    Emit(std::move(n));
  }
};

Builder *B(void *ctx) {
  return static_cast<Builder *>(ctx);
}

// An integer or a simple value: the kind and its number.
CborNode Number(CborNode::Kind k, uint64_t v) {
  CborNode n;
  n.kind = k;
  n.u = v;
  return n;
}
CborNode Kind(CborNode::Kind k) {
  CborNode n;
  n.kind = k;
  return n;
}
CborNode Float(double v, int bits) {
  CborNode n;
  n.kind = CborNode::kFloat;
  n.f = v;
  n.float_bits = bits;
  return n;
}

// Starts from libcbor's empty callbacks so that no slot is left unset. The lambdas capture
// nothing, as they must to become C function pointers, and find their Builder through the context
// pointer.
cbor_callbacks Callbacks() {
  cbor_callbacks c = cbor_empty_callbacks;
  c.uint8 = [](void *x, uint8_t v) { B(x)->Scalar(Number(CborNode::kUInt, v)); };
  c.uint16 = [](void *x, uint16_t v) { B(x)->Scalar(Number(CborNode::kUInt, v)); };
  c.uint32 = [](void *x, uint32_t v) { B(x)->Scalar(Number(CborNode::kUInt, v)); };
  c.uint64 = [](void *x, uint64_t v) { B(x)->Scalar(Number(CborNode::kUInt, v)); };
  // libcbor passes the encoded argument, not the negative number: 0x29, which is -10, arrives as
  // 9.
  c.negint8 = [](void *x, uint8_t v) { B(x)->Scalar(Number(CborNode::kNInt, v)); };
  c.negint16 = [](void *x, uint16_t v) { B(x)->Scalar(Number(CborNode::kNInt, v)); };
  c.negint32 = [](void *x, uint32_t v) { B(x)->Scalar(Number(CborNode::kNInt, v)); };
  c.negint64 = [](void *x, uint64_t v) { B(x)->Scalar(Number(CborNode::kNInt, v)); };
  c.byte_string = [](void *x, cbor_data p, size_t n) { B(x)->String(CborNode::kBytes, p, n); };
  c.byte_string_start = [](void *x) { B(x)->Open(CborNode::kBytes, true, 0, true); };
  c.string = [](void *x, cbor_data p, size_t n) { B(x)->String(CborNode::kText, p, n); };
  c.string_start = [](void *x) { B(x)->Open(CborNode::kText, true, 0, true); };
  c.array_start = [](void *x, size_t n) { B(x)->Open(CborNode::kArray, false, n, false); };
  c.indef_array_start = [](void *x) { B(x)->Open(CborNode::kArray, true, 0, false); };
  // n counts key and value pairs, which is what Frame::remaining expects for a map.
  c.map_start = [](void *x, size_t n) { B(x)->Open(CborNode::kMap, false, n, false); };
  c.indef_map_start = [](void *x) { B(x)->Open(CborNode::kMap, true, 0, false); };
  c.tag = [](void *x, uint64_t t) { B(x)->Tag(t); };
  // The value is widened to double, so the encoded width has to be passed along separately.
  c.float2 = [](void *x, float v) { B(x)->Scalar(Float(v, 16)); };
  c.float4 = [](void *x, float v) { B(x)->Scalar(Float(v, 32)); };
  c.float8 = [](void *x, double v) { B(x)->Scalar(Float(v, 64)); };
  c.undefined = [](void *x) { B(x)->Scalar(Kind(CborNode::kUndefined)); };
  c.null = [](void *x) { B(x)->Scalar(Kind(CborNode::kNull)); };
  c.boolean = [](void *x, bool v) { B(x)->Scalar(Kind(v ? CborNode::kTrue : CborNode::kFalse)); };
  c.indef_break = [](void *x) { B(x)->Break(); };
  return c;
}

std::string At(size_t pos) {
  return " (at byte " + std::to_string(pos) + ")";
}

}  // namespace

CborNode::CborNode() = default;
CborNode::~CborNode() = default;
CborNode::CborNode(const CborNode &) = default;
CborNode::CborNode(CborNode &&) noexcept = default;
CborNode &CborNode::operator=(const CborNode &) = default;
CborNode &CborNode::operator=(CborNode &&) noexcept = default;

// A linear search; the result points into this node and is valid only while its entries stay
// unchanged. A node that is not a map has no entries and gives null.
const CborNode *CborNode::Find(const std::string &key) const {
  for (const auto &[k, v] : entries)
    if (k.kind == kText && k.tags.empty() && k.text() == key) return &v;
  return nullptr;
}

// The kind test matters because negative keys use u as well: the key -1 holds u 0 and must not
// answer to Find(0).
const CborNode *CborNode::Find(uint64_t key) const {
  for (const auto &[k, v] : entries)
    if (k.kind == kUInt && k.tags.empty() && k.u == key) return &v;
  return nullptr;
}

namespace {

// The one walk over an item, building the tree or (b->count_only) just
// counting its items.
bool Walk(const uint8_t *data, size_t len, Builder *builder, std::string *error) {
  if (len == 0) {
    *error = "no CBOR item (the input is empty)";
    return false;
  }
  // Built once, on first use, and only read afterwards, so concurrent walks can share it.
  static const cbor_callbacks callbacks = Callbacks();
  Builder &b = *builder;
  size_t pos = 0;
  // Each turn consumes one head, with its content if it is a definite string. Tags alone never set
  // done, so an input that ends after a tag is reported as truncated.
  while (!b.done) {
    if (pos >= len) {
      *error = "the input ends inside an item (truncated?)" + At(pos);
      return false;
    }
    const uint8_t ib = data[pos];
    if (ib >= kTagFirst && ib <= kTagLastInline) {
      b.Tag(static_cast<uint64_t>(ib - kTagFirst));
      pos++;
    } else if (ib >= kSimpleFirst && ib <= kSimpleLastInline) {
      b.Scalar(Number(CborNode::kSimple, static_cast<uint8_t>(ib - kSimpleFirst)));
      pos++;
    } else if (ib == kSimpleOneByte) {
      if (len - pos < 2) {
        *error = "the input ends inside an item (truncated?)" + At(pos);
        return false;
      }
      // F8 18 would be 24 and is refused; F8 20 is 32, the lowest value allowed in this form.
      if (data[pos + 1] < kSimpleOneByteMin) {
        *error =
            "a two-byte simple value below 32, which is not well-formed (RFC 8949 section 3.3)" +
            At(pos);
        return false;
      }
      b.Scalar(Number(CborNode::kSimple, data[pos + 1]));
      pos += 2;
    } else {
      // A string whose declared length runs past the input gives NEDATA without a callback, so
      // nothing is allocated for it.
      const cbor_decoder_result r = cbor_stream_decode(data + pos, len - pos, &callbacks, &b);
      if (r.status == CBOR_DECODER_NEDATA) {
        *error = "the input ends inside an item (truncated?)" + At(pos);
        return false;
      }
      if (r.status != CBOR_DECODER_FINISHED) {
        *error =
            "a head with reserved additional information 28-30, or an indefinite length on "
            "an integer, tag or simple value, which is not well-formed (RFC 8949 section 3)" +
            At(pos);
        return false;
      }
      pos += r.read;
    }
    // Callbacks return nothing, so a refusal by the Builder reaches the loop only through b.error.
    if (!b.error.empty()) {
      *error = b.error + At(pos);
      return false;
    }
  }
  // The item must span the whole input: 01 02 fails with one byte left after the first item.
  if (pos != len) {
    *error = std::to_string(len - pos) + " bytes after the first item (which ends at byte " +
             std::to_string(pos) + ")";
    return false;
  }
  return true;
}

}  // namespace

bool DecodeCbor(const uint8_t *data, size_t len, CborNode *out, std::string *error) {
  // Built in a local, so *out is untouched when the walk fails.
  Builder b;
  if (!Walk(data, len, &b, error)) return false;
  *out = std::move(b.root);
  return true;
}

bool CountCborItems(const uint8_t *data, size_t len, size_t *items, std::string *error) {
  Builder b;
  // Containers still get frames, since the walk needs them to know where the item ends, but
  // members and string bytes are dropped. 82 01 02 counts 3.
  b.count_only = true;
  if (!Walk(data, len, &b, error)) return false;
  *items = b.items;
  return true;
}

bool SameItem(const CborNode &a, const CborNode &b) {
  if (a.kind != b.kind || a.tags != b.tags) return false;
  switch (a.kind) {
    case CborNode::kUInt:
    case CborNode::kNInt:
    case CborNode::kSimple:
      return a.u == b.u;
    case CborNode::kBytes:
    case CborNode::kText:
      return a.bytes == b.bytes;
    case CborNode::kFloat:
      // The encoded width counts, so 1.0 in 16 bits differs from 1.0 in 32. Comparing the bytes
      // keeps 0.0 apart from -0.0, and any two NaNs of one width are the same.
      return a.float_bits == b.float_bits &&
             (std::memcmp(&a.f, &b.f, sizeof a.f) == 0 || (std::isnan(a.f) && std::isnan(b.f)));
    case CborNode::kArray:
      if (a.items.size() != b.items.size()) return false;
      for (size_t i = 0; i < a.items.size(); i++)
        if (!SameItem(a.items[i], b.items[i])) return false;
      return true;
    case CborNode::kMap:
      if (a.entries.size() != b.entries.size()) return false;
      // Entries are compared in encoded order: {1: 2, 3: 4} and {3: 4, 1: 2} are different items
      // here.
      for (size_t i = 0; i < a.entries.size(); i++)
        if (!SameItem(a.entries[i].first, b.entries[i].first) ||
            !SameItem(a.entries[i].second, b.entries[i].second))
          return false;
      return true;
    // False, true, null and undefined carry no content beyond the kind and tags already compared.
    default:
      return true;
  }
}

}  // namespace lt
