/*
 * Builds the readable report and the JSON object for one verification. The readable form grows a
 * single string in a fixed order: format, envelope, signature, recipient binding, problem,
 * warnings, appraisal, then claims. Sections without data are skipped, so a token that failed
 * early still yields a report.
 */
#include "tools/report.h"

#include "tools/cbor_view.h"
#include "tools/text.h"
#include "verifier/crypto.h"
#include "verifier/result_json.h"

namespace lt {
namespace {

// Indexed by position in v.groups, not by group number: index 1 is group 3, so the order must
// match that array.
const char *const kGroupTitles[3] = {"group 1 (client items and time)", "group 3 (the TA's claims)",
                                     "group 4 (device identity)"};

}  // namespace

std::string VerificationReport(const Verification &v, const Appraisal *appraisal) {
  std::string s;
  std::string form = "not a token";
  if (!v.format.empty()) {
    const std::string algs = v.content_algorithm.empty()
                                 ? std::string()
                                 : " (" + v.content_algorithm + ", " + v.key_transport + ")";
    form = v.format == "cose" ? "COSE_Encrypt" + algs + " of a COSE_Sign1 (ES256)"
                              : "CMS EnvelopedData" + algs + " of a service-signed token";
  }
  s += std::string("format:    ") + (v.format.empty() ? "unknown" : v.format) + " - " + form + "\n";
  for (size_t i = 0; i < v.envelope.size(); i++)
    s += (i == 0 ? "envelope:  " : "           ") + EscapeText(v.envelope[i]) + "\n";
  if (!v.kid.empty()) s += "kid:       " + Hex(v.kid) + "\n";
  // signed_key_id is dereferenced on the strength of signed_options alone, so the two must be set
  // together.
  if (v.signed_options)
    s += "signed:    options " + HexWord(*v.signed_options) + ", signing key ID " +
         std::to_string(*v.signed_key_id) + "\n";
  if (v.signed_subject) s += "for:       " + EscapeText(Subject(*v.signed_subject)) + "\n";
  switch (v.signature) {
    case SignatureStatus::kVerified:
      s += "signature: VERIFIED, ES256 by " + v.signer + "\n";
      break;
    case SignatureStatus::kPublishedKey:
      s += "signature: valid, but by a PUBLISHED KEY (" + v.signer + "): it proves nothing\n";
      break;
    case SignatureStatus::kTestValue:
      s += "signature: NONE (the fixed test value of test mode)\n";
      break;
    default:
      s += "signature: NOT VERIFIED\n";
  }
  if (v.binding != BindingStatus::kNotChecked)
    s += std::string("recipient: ") + BindingStatusName(v.binding) + " - " +
         EscapeText(v.binding_detail) + "\n";
  if (v.error)
    s += std::string("  problem: (") + VerifyStepName(v.error_step) + ") " + EscapeText(*v.error) +
         "\n";
  for (const std::string &w : v.warnings) s += "!! WARNING " + EscapeText(w) + "\n";
  if (appraisal != nullptr) {
    s += std::string("appraisal: ") + TrustTierName(appraisal->status) + "\n";
    for (const AppraisalReason &r : appraisal->reasons)
      s += std::string("  ") + TrustTierName(r.tier) + ": " + EscapeText(r.text) + "\n";
  }
  // An envelope that was not opened ends the report here; one that opened but failed verification
  // still shows its claims, under the banner below.
  if (!v.opened) return s;
  if (!v.verified()) s += "-- the claims below are NOT verified --\n";
  for (const ClaimGroup &g : v.groups) {
    // The pointer difference gives the index 0 to 2, which works because g is a reference into the
    // array, not a copy.
    const std::string title = kGroupTitles[&g - v.groups];
    if (!g.present) {
      s += title + ": (none)\n";
      continue;
    }
    s += title + ":\n";
    for (const ClaimEntry &e : g.entries) {
      // A one-entry map lets PrintReadable lay out label and value together. Its 9, the substr(9)
      // and the two nine-character prefixes must change together, or the columns shift.
      CborNode one;
      one.kind = CborNode::kMap;
      one.entries.emplace_back(e.label, e.value);
      std::string line;
      PrintReadable(&line, one, 9);
      // Whose entry it is leads its first line: the TA's own claim, or the client's item.
      s += std::string(e.ta_claim ? "  TA     " : "  client ") + line.substr(9);
    }
  }
  return s;
}

std::string VerificationJson(const Verification &v, const Appraisal *appraisal) {
  return Dump(VerificationToJson(v, appraisal));
}

}  // namespace lt
