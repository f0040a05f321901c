// The caller's credentials: queries to the credentials object the platform
// hands over with the open, the classification of the caller, and the reading
// of a rich-OS client's credential blob into an InvokerCreds record.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "base/useful_buf.h"
#include "context/invoker_creds.h"
#include "platform/invoke.h"

struct UCBORDecodeCtx;
struct UCBORDecodedItem;

// Operation of the credentials object that answers a query by key.
constexpr uint32_t CRED_OP_QUERY = 1;

// Credential keys and the buffers the TA offers for them.
constexpr const char *CRED_KEY_NAME = "n";
constexpr const char *CRED_KEY_UUID = "u";
constexpr const char *CRED_KEY_DID = "did";
constexpr const char *CRED_KEY_CCRD = "ccrd";
constexpr uint32_t CRED_NAME_BUF_SIZE = 50;
constexpr uint32_t CRED_UUID_SIZE = 16;
constexpr uint32_t CRED_DID_SIZE = 32;
constexpr uint32_t CRED_CCRD_BUF_SIZE = 12288;

// Client credential map: at most this many entries.
constexpr uint16_t CRED_MAP_MAX_ENTRIES = 23;
constexpr int64_t CRED_MAP_KEY_UID = 1;
constexpr int64_t CRED_MAP_KEY_FLAGS = 2;
constexpr int64_t CRED_MAP_KEY_NAME = 3;
constexpr int64_t CRED_MAP_KEY_CERTS = 4;
constexpr int64_t CRED_MAP_KEY_PERMS = 5;
constexpr int64_t CRED_MAP_KEY_TIME = 6;

// Fixed credential record layout (little-endian).
constexpr size_t CRED_FIXED_UID_OFFSET = 0;
constexpr size_t CRED_FIXED_FLAGS_OFFSET = 4;
constexpr size_t CRED_FIXED_NAME_LEN_OFFSET = 8;
constexpr size_t CRED_FIXED_NAME_OFFSET = 16;
constexpr size_t CRED_FIXED_NAME_MAX = 512;
constexpr size_t CRED_FIXED_CERT_LEN_OFFSET = 528;
constexpr size_t CRED_FIXED_CERT_OFFSET = 536;

// Simulated "n" value and the smallest buffer it is written into (with a NUL).
constexpr const char *CRED_SIM_NAME = "PretendTA";
constexpr uint32_t CRED_SIM_NAME_BUF_MIN = 10;

// Queries key into buf (capacity on entry, bytes written on return, set
// whatever the result). Options bit 0 answers from the fixed samples; bit 6
// then picks the fixed-record form of "ccrd". 0, or 1 on refusal.
uint32_t GetInvokerCredValue(uint64_t options, VaelObject credentials, const char *key,
                             UsefulBuf *buf);

// 0 when the invoker is another TA (it has a "did"), 1 otherwise.
uint32_t InvokerIsTA(VaelObject credentials);
// 0 when the invoker is the TEE kernel (name exactly "kmod"), 1 otherwise.
uint32_t InvokerIsTZ(VaelObject credentials);

// Fills *creds from the "ccrd" blob: a client credential map, or else the
// fixed credential record. 0; 1 when the query (or the fixed record) is
// refused; 10 out of memory. On failure *creds has been released.
uint32_t GetInvokerCreds(uint64_t options, VaelObject credentials, InvokerCreds *creds);

// Frees everything the record owns; plain values stay. Null is accepted.
void InvokerCredsDeinit(InvokerCreds *creds);

// Reads and drops the members of item if it is a non-empty array or map,
// recursively. 0, or the decoder error mapped like CBORErr2LumioErr.
uint32_t CBORSkipItem(UCBORDecodeCtx *decoder, const UCBORDecodedItem *item);

// Compares n bytes, stopping to count differences after a's first NUL, with
// no data-dependent branch. 0 when equal, 1 when different.
uint32_t ConstTimeStrNCmp(const char *a, const char *b, size_t n);

// The simulated "ccrd" samples, built around the embedded test certificate.
const uint8_t *CredSample_Map(size_t *length);
const uint8_t *CredSample_FixedRecord(size_t *length);
// The embedded 1051-byte self-signed test certificate (DER).
const uint8_t *CredSample_Cert(size_t *length);
