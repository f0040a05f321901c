// The relying party's side: verify + appraise of one token in process
// (verifier/verifier.h) over its own crypto floor, per path, measured in
// turn in the same run. The floor is the cryptography a verification cannot
// do without, done directly with OpenSSL with every key, algorithm and
// context loaded beforehand: the content key's RSA-OAEP decryption, the
// content's AES decryption (GCM, or CBC), the P-256 signature check over
// the signed bytes and, on the CMS path, the SHA-256 of groups 1 and 3.
#pragma once
#include <map>
#include <string>

#include "bench/bench_device.h"
#include "bench/peers.h"

namespace bench {

// "cose" and "cms" (signing key ID 9, the typical items) -> verify + appraise ÷ floor.
std::map<std::string, double> VerifyFloorRatios(Session &s, const PairTiming &t);

}  // namespace bench
