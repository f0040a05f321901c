// The authenticator of a signing request (make_auth_data). Its multiplier,
// seeds and generator constants are build configuration that the token
// signing service holds as well.
#include "base/byte_order.h"
#include "context/digest.h"
#include "context/result.h"
#include "lt_cms_config.h"
#include "token/service_signed.h"

namespace {

// Words of LT_CFG_TOKEN_AUTH_PARAMS (little-endian u32 each).
enum : uint32_t {
  P_SECONDS_MULTIPLIER,
  P_SEED_13,
  P_SEED_3,
  P_SEED_9,
  P_BYTE_MULTIPLIER,
  P_BYTE_SHIFT,
  P_RUN6_MULTIPLIER,
  P_RUN6_ADDEND,
  P_SPLIT_MULTIPLIER_1,
  P_SPLIT_MULTIPLIER_2,
  P_COUNT
};
// Param() checks no bounds, so this is what keeps the P_ indices inside the configured bytes: ten
// words of 4 bytes, 40 in all.
static_assert(LT_CFG_TOKEN_AUTH_PARAMS_LEN == P_COUNT * sizeof(uint32_t),
              "ten authenticator parameters");

constexpr size_t MESSAGE_LEN = 37;
constexpr size_t RUN_13 = 13, RUN_3 = 3, RUN_9 = 9;
// The fields lie end to end, 4 + 13 + 3 + 8 + 9 = 37 bytes, so a changed run length moves the
// later offsets and MESSAGE_LEN too.
constexpr size_t AT_SECONDS = 0, AT_RUN_13 = 4, AT_RUN_3 = 17, AT_PRODUCT = 20, AT_RUN_9 = 28;
constexpr size_t MAX_DIRECT_RUN = 3;
constexpr size_t CHAINED_RUN = 6;
constexpr uint32_t SHIFT_MASK = 31;
constexpr uint32_t BYTE_MASK = 0xFF;

uint32_t Param(uint32_t i) {
  return static_cast<uint32_t>(
      LoadLE(LT_CFG_TOKEN_AUTH_PARAMS + sizeof(uint32_t) * i, sizeof(uint32_t)));
}

// Generate passes an index of 0 to 2, so the seed is shifted by 16 bits at most.
uint8_t DeriveByte(uint32_t seed, size_t index) {
  uint32_t masked = (seed >> (8 * index)) & BYTE_MASK;
  return static_cast<uint8_t>((masked * Param(P_BYTE_MULTIPLIER)) >>
                              (Param(P_BYTE_SHIFT) & SHIFT_MASK));
}

// Recurses until runs are 3 bytes or shorter. A run of 13 splits into 6 and 7; the 6 becomes one
// byte plus a run of 5, the 7 becomes 3 and 4. Seed arithmetic wraps at 32 bits.
void Generate(uint32_t seed, uint8_t *out, size_t n) {
  if (n == 0) return;
  if (n <= MAX_DIRECT_RUN) {
    for (size_t i = 0; i < n; i++) out[i] = DeriveByte(seed, i);
    return;
  }
  if (n == CHAINED_RUN) {
    out[0] = DeriveByte(seed, 0);
    Generate(seed * Param(P_RUN6_MULTIPLIER) + Param(P_RUN6_ADDEND), out + 1, n - 1);
    return;
  }
  const size_t half = n / 2;
  // Both halves mix in the length of the whole run, not their own.
  const uint32_t len = static_cast<uint32_t>(n);
  Generate(seed * Param(P_SPLIT_MULTIPLIER_1) + len, out, half);
  Generate(seed * Param(P_SPLIT_MULTIPLIER_2) + len, out + half, n - half);
}

}  // namespace

uint64_t make_auth_data(uint64_t seconds) {
  uint64_t auth = 0;
  MakeAuthData(seconds, &auth);
  return auth;
}

uint32_t MakeAuthData(uint64_t seconds, uint64_t *auth) {
  *auth = 0;
  uint8_t message[MESSAGE_LEN];
  StoreLE(message + AT_SECONDS, seconds & UINT32_MAX, sizeof(uint32_t));
  Generate(Param(P_SEED_13), message + AT_RUN_13, RUN_13);
  Generate(Param(P_SEED_3), message + AT_RUN_3, RUN_3);
  // Uses all 64 bits of seconds and wraps modulo 2^64, whereas the first field keeps the low 32
  // bits.
  StoreLE(message + AT_PRODUCT, seconds * Param(P_SECONDS_MULTIPLIER), sizeof(uint64_t));
  Generate(Param(P_SEED_9), message + AT_RUN_9, RUN_9);

  uint8_t digest[SHA256_DIGEST_LEN];
  UsefulBuf d = {digest, sizeof digest};
  const uint32_t rc = SHA256HashUsefulBuf(message, sizeof message, &d);
  // On failure *auth is still 0, which is what make_auth_data then returns, as it drops the code.
  if (rc != LUMIO_OK) return rc;
  *auth = LoadLE(digest, sizeof(uint64_t));
  return LUMIO_OK;
}
