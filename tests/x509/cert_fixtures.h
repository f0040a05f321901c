// The committed certificates of tests/x509/fixtures (regenerate.sh there
// makes them with the openssl command), for the programs that run without
// OpenSSL.
#pragma once
#include <gtest/gtest.h>

#include "tests/support/fixture_files.h"

namespace lt_test {

inline Bytes X509Fixture(const char *name) {
  Bytes b = FixtureFile(std::string("x509/fixtures/") + name);
  if (b.empty())
    ADD_FAILURE() << "fixture x509/fixtures/" << name << " not readable (LT_SOURCE_DIR?)";
  return b;
}

// RSA-2048, self-signed "O=Lumio Test, CN=Recipient", serial 0x1001: subject
// key identifier, critical CA:TRUE pathlen 3, critical digitalSignature and
// keyEncipherment, serverAuth and clientAuth, and an authority key identifier.
inline const Bytes &CommittedRsaCert() {
  static const Bytes c = X509Fixture("rsa_cert.der");
  return c;
}

}  // namespace lt_test
