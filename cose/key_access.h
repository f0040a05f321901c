// Access to device keys held by the platform's key service (service 110).
#pragma once
#include <stdint.h>

#include "base/useful_buf.h"
#include "cose/key_module.h"
#include "platform/invoke.h"

constexpr uint32_t KEY_SERVICE_ID = 110;

// Service object operations and the selectors of op 0.
constexpr uint32_t KEY_SERVICE_OP_SET = 0;
constexpr uint32_t KEY_SERVICE_OP_GET_KEY = 1;
constexpr uint32_t KEY_SERVICE_SEL_HEADER = 0;
constexpr uint32_t KEY_SERVICE_SEL_SEQ1 = 1;
constexpr uint32_t KEY_SERVICE_SEL_SEQ2 = 2;
constexpr uint32_t KEY_SERVICE_SEL_SEQ3 = 3;
constexpr uint32_t KEY_SERVICE_HEADER_BYTES = 4;

// Key object attribute query (op 0) and its selectors.
constexpr uint32_t KEY_OBJECT_OP_GET_ATTR = 0;
constexpr uint32_t KEY_ATTR_PRIVATE = 1;  // private scalar, big-endian
constexpr uint32_t KEY_ATTR_PUBLIC = 2;   // X || Y, no format byte
constexpr uint32_t KEY_ATTR_STATUS = 3;   // u32
constexpr uint32_t KEY_STATUS_UNUSABLE = 1;

// Non-zero status of get_key when no object came back.
constexpr uint32_t KEY_ACCESS_FAILED = 1;

// Has the key service release the key object for a module sequence into
// *keyObject. 0, or a non-zero status (logged) with *keyObject empty. The
// service object is released on every path.
uint32_t get_key(const KeyModuleSequence *record, VaelObject *keyObject);

// Reads the status, then the private scalar into privKey and the public key
// into pubKey (capacities in, lengths out) and releases the key object
// whatever happens. 0, or 44 (call failed, or status 1).
uint32_t GetKeyAttributes(VaelObject keyObject, UsefulBuf *privKey, UsefulBuf *pubKey);
