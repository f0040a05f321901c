// Fuzz target: token bytes through the relying party's verifier, with the
// fixed set-up of fuzz/verifier_fixture.h. Checks: no crash, hang or
// unbounded allocation (libFuzzer's limits), and no altered content ever
// verifies: a token whose signature holds carries exactly the signed
// content of one of the seeds (groups, signed options and signing key ID);
// only unsigned framing may differ.
//
// Seeds in corpus/verifier: the tokens of data/vectors (scripts/make-vectors
// copies them there). Most mutations stop at the envelope (an authenticated
// cipher, or a key that no longer decrypts); fuzz_verifier_content reaches
// the claims.
#include "fuzz/verifier_fixture.h"

namespace {
fuzz_verifier::Fixture *g = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g = fuzz_verifier::MakeFixture();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_verifier::Check(*g, fuzz_verifier::Verify(*g, lt::Bytes(data, data + size)));
  return 0;
}
