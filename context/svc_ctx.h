// The token context: everything one token object keeps between operations.
#pragma once
#include <stdint.h>

#include "base/useful_buf.h"
#include "context/invoker_creds.h"
#include "platform/invoke.h"

struct VAELRSAKey;
struct DataItem;

// Context flags.
constexpr uint64_t SVC_FLAG_CALLER_IS_TA = 1;
constexpr uint64_t SVC_FLAG_FEATURE_CONFIG = 4;

constexpr uint32_t SVC_ISSUER_CAP = 192;
constexpr uint32_t SVC_SERIAL_CAP = 64;
constexpr uint32_t SVC_SUBJECT_CAP = 192;
constexpr uint32_t SVC_SKID_CAP = 20;

struct DIList {
  DataItem *first;
  DataItem *last;
};

struct SvcCtx {
  uint64_t options;
  uint32_t signingKeyId;
  uint32_t clientItemHeap;  // heap charge of the client's items, booked to its caller (padding)
  UsefulBuf issuer;
  UsefulBuf subject;
  UsefulBuf serial;
  UsefulBuf skid;
  uint8_t issuerArea[SVC_ISSUER_CAP];
  uint8_t serialArea[SVC_SERIAL_CAP];
  uint8_t subjectArea[SVC_SUBJECT_CAP];
  uint8_t skidArea[SVC_SKID_CAP];
  uint64_t clientItemTotal;  // running estimated size of the client's items
  uint64_t flags;            // SVC_FLAG_*
  VaelObject credentials;    // the caller's credentials object, kept since the open
  InvokerCreds creds;        // filled at Start for a caller that is not a TA
  VAELRSAKey *recipientKey;
  struct {
    uint8_t *ptr;
    uint64_t len;
  } token;
  DIList items;
};

// Frees the item list and gives the heap the client's items held back to
// their caller's share.
void SvcCtx_ReleaseItems(SvcCtx *ctx);
// Frees the token bytes and empties them.
void SvcCtx_DropToken(SvcCtx *ctx);
// Releases the recipient's RSA key, if one is held, and clears it.
void SvcCtx_ReleaseRecipientKey(SvcCtx *ctx);
// Dumps the token bytes to the log under "Token".
void SvcCtx_LogToken(const SvcCtx *ctx);

// The area a token is made in. It is not filled: the token's bytes are all
// written before any is read, so no stale heap contents stand in a token.
// 0; 10 when it cannot be allocated; 1 for a length of 0 or beyond 32 bits.
// *area is empty unless it succeeds.
uint32_t SvcCtx_NewTokenArea(uint64_t len, UsefulBuf *area);
// Once an area of areaLen bytes has become ctx->token: wipes what lies past
// the token's bytes (the plaintext the token was made from may stand there).
void SvcCtx_WipeAfterToken(SvcCtx *ctx, size_t areaLen);
// Wipes (it held the plaintext the token was made from) and frees an area
// that did not become a token, and empties it.
void SvcCtx_FreeTokenArea(UsefulBuf *area);
// The end of a token that failed after it took the token bytes: wiped,
// logged under "Token" as the record of the attempt (label and length only),
// freed and emptied.
void SvcCtx_DiscardToken(SvcCtx *ctx);
