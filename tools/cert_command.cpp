// `lumiotoken cert`: what the TA's recipient set-up takes from a
// certificate bundle, and whether each path can use it.
#include <iostream>

#include "tools/cert_info.h"
#include "tools/commands.h"
#include "tools/result_text.h"
#include "tools/text.h"

namespace lt {
namespace {

// "COSE path:   refused (29: encryption failed ...): its RSA key has ...".
std::string PathLine(const char *title, uint32_t result, const std::string &reason) {
  return title + std::string(result == 0 ? "usable" : "refused") + " (" + ResultLine(result) + ")" +
         (reason.empty() ? "" : ": " + reason) + "\n";
}

}  // namespace

int RunCert(const std::string &file, bool json_out) {
  const Bytes bundle = ReadInput(file, "certificate", kCertFileLimit);
  CertInfo c = InspectCertificate(bundle);
  auto opt = [&](bool have, const Bytes &b) { return have ? json(Hex(b)) : json(nullptr); };
  if (json_out) {
    json j = json::object();
    j["subject"] = c.parsed ? json(Subject(c.subject)) : json(nullptr);
    j["subject_der"] = opt(c.parsed, c.subject);
    j["issuer"] = c.parsed ? json(Subject(c.issuer)) : json(nullptr);
    j["issuer_der"] = opt(c.parsed, c.issuer);
    j["serial"] = opt(c.parsed, c.serial);
    j["skid"] = c.skid ? json(Hex(*c.skid)) : json(nullptr);
    j["spki_der"] = opt(c.parsed, c.spki);
    j["key_algorithm"] = c.parsed ? json(c.key_algorithm) : json(nullptr);
    j["bits"] = c.parsed ? json(c.bits) : json(nullptr);
    j["certificates"] = c.certificates;
    j["result"] = c.result_cms;
    j["result_text"] = ResultLine(c.result_cms);
    j["result_cose"] = c.result_cose;
    j["result_cose_text"] = ResultLine(c.result_cose);
    j["reason_cms"] = c.reason_cms.empty() ? json(nullptr) : json(c.reason_cms);
    j["reason_cose"] = c.reason_cose.empty() ? json(nullptr) : json(c.reason_cose);
    if (!c.parse_error.empty()) j["error"] = c.parse_error;
    if (!c.advice.empty()) j["advice"] = c.advice;
    std::cout << Dump(j);
  } else {
    std::string s;
    if (c.parsed) {
      s += "certificate: the first of " + std::to_string(c.certificates) +
           " in the bundle (the recipient set-up uses it)\n";
      s += "subject:     " + Subject(c.subject) + "\n             " + Hex(c.subject) + "\n";
      s += "issuer:      " + Subject(c.issuer) + "\n             " + Hex(c.issuer) + "\n";
      s += "serial:      " + Hex(c.serial) + "\n";
      s += "SKID:        " + (c.skid ? Hex(*c.skid) : std::string("absent")) + "\n";
      s += "key:         " + c.key_algorithm +
           (c.bits ? ", " + std::to_string(c.bits) + " bits" : "") + "\n";
      s += "SPKI:        " + Hex(c.spki) + "\n";
    }
    if (!c.parse_error.empty()) s += "parser:      " + c.parse_error + "\n";
    s += PathLine("CMS path:    ", c.result_cms, c.reason_cms);
    s += PathLine("COSE path:   ", c.result_cose, c.reason_cose);
    std::cout << s;
  }
  return c.result_cms == 0 ? kExitOk : kExitFailure;
}

}  // namespace lt
