// AES-256-GCM of the host platform (vael_SW_Cipher_* / vael_SW_AE_*).
#pragma once
#include <cstddef>

namespace host {
// Cipher contexts created and not yet released.
size_t aead_live_contexts();
}  // namespace host
