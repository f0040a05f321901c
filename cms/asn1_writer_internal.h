// Node plumbing shared by the DER writer's files; not for its callers.
#pragma once
#include <stdint.h>

#include "cms/asn1_writer.h"

// Keeps the first error.
void ASN1Writer__fail(ASN1Writer *w, uint32_t error);
// Links a new node as the newest. On failure an owned content is freed and the
// writer's error set (ASN1W_ERR_NO_MEMORY for the node, ASN1W_ERR_MISUSE for a
// size beyond the node's range).
void ASN1Writer__addNode(ASN1Writer *w, uint32_t identifier, const uint8_t *content,
                         uint64_t contentSize, uint64_t length, bool owned);
// Content for an owned node; null on failure, with ASN1W_ERR_NO_MEMORY set
// (ASN1W_ERR_MISUSE for a size beyond the allocator's range).
uint8_t *ASN1Writer__allocContent(ASN1Writer *w, uint64_t size);
// Identifier octet (tag numbers 0..30) to the internal identifier form.
uint32_t ASN1Writer__identifier(uint8_t identifierOctet);
