// COSE_Sign1 (ES256) of the token payload map with the device key.
#pragma once
#include <stdint.h>

#include "base/useful_buf.h"
#include "cbor/encode.h"
#include "context/data_items.h"

constexpr uint32_t COSE_SIGN_PROTECTED_CAP = 36;

// Signs the payload map {1: group1, 3: group3, 4: group4} (absent parts left
// out) as a tagged COSE_Sign1. signedToken comes in size-only (null pointer,
// a capacity at least the message's length); on success it holds an exactly
// sized _lumiot_malloc block that the caller frees. Of options only the test
// keys bit is read. Token result; on failure signedToken's pointer stays null.
uint32_t UCOSESign(uint32_t signingKeyId, uint64_t options, UCBOREncoded group1,
                   UCBOREncoded group3, UCBOREncoded group4, UsefulBuf *signedToken);

// The length of the message UCOSESign_Into writes for these groups (the
// longest the key ID's identifier form can give). With items, the groups are
// the maps of those items' client, TA and device groups, and group1..group4
// are not read. Token result.
uint32_t UCOSESign_Size(uint32_t signingKeyId, UCBOREncoded group1, UCBOREncoded group3,
                        UCBOREncoded group4, size_t *length, const DIList *items = nullptr);

// The same COSE_Sign1 written into area (at least UCOSESign_Size bytes)
// instead of an allocation: the payload is built there and hashed where it
// stands, so nothing is allocated. Each group is freed (DIList_FreeEncoded)
// as soon as its bytes are in the payload. With items (as for
// UCOSESign_Size) the groups are encoded from the items straight into the
// payload: the client's items are copied once, from the list into the
// token. On success signedToken views the message at area's start. Token
// result.
uint32_t UCOSESign_Into(uint32_t signingKeyId, uint64_t options, UCBOREncoded *group1,
                        UCBOREncoded *group3, UCBOREncoded *group4, UsefulBuf area,
                        UsefulBuf *signedToken, const DIList *items = nullptr);
