// The sample caller certificate the core carries (the simulated credentials'
// certificate), as bytes. Header-only: for tests linking the core.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "claims/credentials.h"
#include "tests/support/bytes.h"

namespace lt_test {

inline Bytes SampleCert() {
  size_t n = 0;
  const uint8_t *p = CredSample_Cert(&n);
  return Bytes(p, p + n);
}

}  // namespace lt_test
