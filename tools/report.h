// What `inspect` and `demo` print of a verification and its appraisal: the
// readable report (every label and string escaped for a terminal) and the
// JSON object of `inspect --json`.
#pragma once
#include <string>

#include "verifier/verifier.h"

namespace lt {

std::string VerificationReport(const Verification &v, const Appraisal *appraisal);
// appraisal null: no "appraisal" member (--no-appraisal).
std::string VerificationJson(const Verification &v, const Appraisal *appraisal);

}  // namespace lt
