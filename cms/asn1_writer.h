// DER writer: builds an encoding node by node without the caller ever stating
// a length. A construction is opened and closed around its members and its
// length is summed when it closes; nothing reaches memory until
// ASN1Writer_serialize, which measures the whole and, if the area is large
// enough, writes every node in the order it was added.
//
// Errors are sticky: the first failure is kept, later calls still add their
// nodes, and serialize reports the error without writing anything. A series
// of calls is therefore checked once, at the end.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "x509/asn1_reader.h"  // ASN1BitString, ASN1PKITime, ASN1_CLASS_*, ASN1_ID_*

// Writer errors (ASN1Writer_getError / ASN1Writer_serialize).
constexpr uint32_t ASN1W_OK = 0;
constexpr uint32_t ASN1W_ERR_MISUSE = 1;   // bad argument, size out of range, open construction
constexpr uint32_t ASN1W_ERR_NO_ROOM = 2;  // serialize only: the area is smaller than the encoding
constexpr uint32_t ASN1W_ERR_NO_MEMORY = 3;  // a node or its content could not be allocated

// Internal identifier form of a node.
constexpr uint32_t ASN1W_ID_TAG_MASK = 0x3FFFu;      // bits 0-13: tag number
constexpr uint32_t ASN1W_ID_CONSTRUCTED = 1u << 29;  // identifier-octet bit 5, moved up by 24
constexpr uint32_t ASN1W_ID_CLASS_MASK = 3u << 30;   // identifier-octet bits 7-6, moved up by 24
constexpr uint32_t ASN1W_ID_OCTET_SHIFT = 24;
constexpr uint32_t ASN1W_ID_RAW = 0xFFFFFFFFu;  // a pre-encoded element, copied as is

struct ASN1WriterNode {
  ASN1WriterNode *older;
  ASN1WriterNode *newer;
  uint32_t identifier;  // ASN1W_ID_* form, or ASN1W_ID_RAW
  uint64_t length;      // content length as it goes into the length octets
  const uint8_t *content;
  uint64_t contentSize;  // bytes copied from content at serialize time
  uint8_t owned;         // 1: the writer allocated content and frees it with the node
  int32_t depth;         // the writer's depth when the node was added
  int32_t encodedSize;   // identifier octets + length octets + length; raw: contentSize
};

struct ASN1Writer {
  ASN1WriterNode *newest;
  int32_t depth;   // constructions currently open
  uint32_t error;  // ASN1W_OK or the first error
};

// An empty writer from the TA allocator, or null.
ASN1Writer *ASN1Writer_new(void);
// Frees every node, the content of owned nodes, and the writer (null allowed).
void ASN1Writer_delete(ASN1Writer *w);

// A primitive or constructed element with the given content, referenced (it
// must stay valid until serialize). The identifier octet's bits 7-5 give class
// and constructed bit, bits 4-0 the tag number.
void ASN1Writer_writeEncoding(ASN1Writer *w, uint8_t identifier, const uint8_t *content,
                              uint64_t length);
// A complete pre-encoded element, referenced and copied as is at serialize time.
void ASN1Writer_writeRawEncoding(ASN1Writer *w, const uint8_t *encoding, uint64_t length);

void ASN1Writer_writeBoolean(ASN1Writer *w, bool value);
// INTEGER in the shortest two's-complement form.
void ASN1Writer_writeInteger(ASN1Writer *w, int64_t value);
// INTEGER of the non-negative number whose big-endian magnitude is given.
void ASN1Writer_writePositiveInteger(ASN1Writer *w, const uint8_t *magnitude, uint64_t length);
void ASN1Writer_writeBitString(ASN1Writer *w, ASN1BitString bits);
void ASN1Writer_writeGeneralizedTime(ASN1Writer *w, ASN1PKITime t);
// Years 1950-2049 only.
void ASN1Writer_writeUTCTime(ASN1Writer *w, ASN1PKITime t);
// UTCTime for 1950-2049, GeneralizedTime otherwise.
void ASN1Writer_writePKITime(ASN1Writer *w, ASN1PKITime t);

// Opens a constructed element of the class (identifier-octet bits 7-6) and
// tag number; the members follow until ASN1Writer__endConstruction.
void ASN1Writer__beginConstruction(ASN1Writer *w, uint8_t classBits, uint32_t tagNumber);
void ASN1Writer__endConstruction(ASN1Writer *w);
// Retags the node added last (class bits and tag number; the constructed bit
// stays). Right after a construction closes that is its last member.
void ASN1Writer__tagImplicit(ASN1Writer *w, uint8_t classBits, uint32_t tagNumber);

uint32_t ASN1Writer_getError(const ASN1Writer *w);
void ASN1Writer_setError(ASN1Writer *w, uint32_t error);

// Writes the encoding into area (capacity bytes; a null area has none).
// *length receives the full size unless an error was already set; ASN1W_ERR_NO_ROOM
// when it does not fit, and then nothing is written. Content that already
// lies inside the area (made in place) is moved to its position first, and
// not copied at all when it stands there already.
uint32_t ASN1Writer_serialize(ASN1Writer *w, uint8_t *area, uint64_t capacity, uint64_t *length);
