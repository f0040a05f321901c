/*
 * Turns the numeric result of a token operation into English by searching one constant table.
 * ResultMeaning does the search and reports a miss as a null pointer. ResultLine checks the range
 * first, calls ResultMeaning, and puts fixed words in place of a miss, so it yields a printable
 * line for any 64-bit number. Nothing here changes at run time, so the calls need no order and the
 * returned texts live as long as the program.
 */
#include "tools/result_text.h"

#include "context/result.h"

namespace lt {
namespace {

// The text is a string literal, so ResultMeaning can hand out the pointer without a copy and the
// caller never frees it.
struct Row {
  uint32_t code;
  const char *meaning;
};

// One row per constant of context/result.h.
constexpr Row kRows[] = {
    {LUMIO_OK, "success"},
    {LUMIO_ERR_GENERAL,
     "general failure: options not allowed at Start, certificate bundle unreadable, credentials "
     "refused, token signing service unavailable, or an unexpected encryption status"},
    {LUMIO_ERR_BAD_REQUEST,
     "bad request: operation, counts word or buffer size (or a buffer-size status of the CMS "
     "envelope or the token signing service)"},
    {LUMIO_ERR_BUFFER_TOO_SMALL,
     "a buffer too small: CBOR output full, a recipient certificate field too large, or a key "
     "identifier that does not fit"},
    {LUMIO_ERR_NO_MEMORY, "out of memory"},
    {LUMIO_ERR_KEY_ID,
     "signing key ID not allowed (or not allowed in test mode, which takes key ID 5 only)"},
    {LUMIO_ERR_ENCODING, "CBOR encoding error (or a failed device-information read)"},
    {LUMIO_ERR_CERT_MALFORMED,
     "recipient certificate bundle or certificate malformed, or its subject key identifier absent"},
    {LUMIO_ERR_CERT_16, "recipient certificate refused by the certificate reader (16)"},
    {LUMIO_ERR_ITEM_DESCRIPTOR, "malformed data item descriptor or label"},
    {LUMIO_ERR_HASH, "hashing failed (or a certificate reader failure)"},
    {LUMIO_ERR_CERT_SIG_ALG,
     "recipient certificate refused by the certificate reader (its signature algorithms disagree, "
     "or kin)"},
    {LUMIO_ERR_CERT_INDEX,
     "recipient certificate refused by the certificate reader (index past the last item)"},
    {LUMIO_ERR_TOO_LONG,
     "input too long: device-ID input, a public key above 64 bytes, or a recipient subject the "
     "token "
     "signing service refuses"},
    {LUMIO_ERR_OFFSET, "GetBytes offset beyond the token"},
    {LUMIO_ERR_TOKEN_PRODUCED, "AddDataItem after the token was produced"},
    {LUMIO_ERR_NO_TOKEN, "GetBytes with no token"},
    {LUMIO_ERR_SIGN_SVC_13,
     "token signing service failed (status 13: its signing key is unavailable)"},
    {LUMIO_ERR_ENCRYPTION, "encryption failed (cipher, RSA or random source)"},
    {LUMIO_ERR_LOCATION_PERMISSION,
     "a rich-OS caller without the fine-location permission asked for a location claim"},
    {LUMIO_ERR_ITEMS_TOO_LARGE, "client items exceed 65536 bytes"},
    {LUMIO_ERR_GROUP_NOT_ALLOWED, "item group not allowed for this caller"},
    {LUMIO_ERR_SIGN_SVC_14,
     "token signing service failed (status 14: a device fact is unreadable)"},
    {LUMIO_ERR_ECDSA, "ECDSA signing failed (also status 15 of the token signing service)"},
    {LUMIO_ERR_SIGN_SVC_16, "token signing service failed (status 16: hashing failed)"},
    {LUMIO_ERR_SIGN_SVC_17, "token signing service failed (status 17: no random salt)"},
    {LUMIO_ERR_SALT,
     "the device salt could not be opened, created, read, written, generated or closed"},
    {LUMIO_ERR_CERT_41, "recipient certificate refused by the certificate reader (41)"},
    {LUMIO_ERR_NO_MODULE_SEQUENCE, "no module sequence for the key module of the signing key ID"},
    {LUMIO_ERR_KEY_SERVICE, "key service or key object failure"},
};

}  // namespace

// Callers must test the pointer before they build a string from it.
const char *ResultMeaning(uint32_t result) {
  // The first row with the code wins: a second row for the same code would never be reached.
  for (const Row &r : kRows)
    if (r.code == result) return r.meaning;
  return nullptr;
}

// Takes 64 bits so that a value outside the range of a result code is shown as it came. Without
// the range test the cast would cut 4294967329 (2^32 + 33) down to 33 and print the meaning of 33
// beside it.
std::string ResultLine(int64_t result) {
  const char *m =
      result >= 0 && result <= UINT32_MAX ? ResultMeaning(static_cast<uint32_t>(result)) : nullptr;
  // The number printed is the uncut argument, and the null test must come before the append, which
  // cannot take a null pointer.
  return std::to_string(result) + ": " + (m != nullptr ? m : "a result without a listed meaning");
}

}  // namespace lt
