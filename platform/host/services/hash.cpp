#include "platform/hash.h"

#include <openssl/evp.h>

#include <string>

#include "platform/host/control/control.h"
#include "platform/host/services/algorithms.h"

extern "C" int vael_hash(uint32_t algorithm, const uint8_t *data, uint32_t length, uint8_t *digest,
                         uint32_t digest_size) {
  constexpr int kHashFailed = -1;
  if (host::faults().should_fail("vael_hash") || host::faults().should_fail("vael_hash", algorithm))
    return kHashFailed;
  const EVP_MD *md = algorithm == VAEL_HASH_SHA1     ? host::sha1()
                     : algorithm == VAEL_HASH_SHA256 ? host::sha256()
                                                     : nullptr;
  if (md == nullptr || digest == nullptr || (data == nullptr && length != 0)) return kHashFailed;
  if (digest_size < static_cast<uint32_t>(EVP_MD_get_size(md))) return kHashFailed;
  return host::digest(md, data, length, digest) ? 0 : kHashFailed;
}
