// The claim naming the software that asked for the token: "AndroidApp" for a
// rich-OS application, "TA" for another TA (group 3).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "context/invoker_creds.h"
#include "context/svc_ctx.h"
#include "platform/invoke.h"

constexpr const char *ANDROID_APP_CLAIM_LABEL = "AndroidApp";
constexpr const char *TA_CLAIM_LABEL = "TA";
// Map header, keys and item heads of "AndroidApp", on top of the name, the
// certificate and its hash.
constexpr size_t ANDROID_APP_FIXED_SIZE = 76;

// How a credential row's value is written.
constexpr uint32_t CRED_LABEL_ENC_BYTES = 0;
constexpr uint32_t CRED_LABEL_ENC_TEXT = 1;

// One row of the "TA" claim: a credential key and how its value appears.
struct CredLabel {
  const char *key;    // credential key; null ends the table
  const char *label;  // claim label
  uint32_t encoding;  // CRED_LABEL_ENC_*; any other value adds nothing
  uint64_t bufSize;   // buffer offered to the credentials object
};
// The rows, in claim order, ended by a row without key.
extern const CredLabel CRED_LABEL_TABLE[];
// A row with this label is used only when the options ask for certificates.
constexpr const char *CRED_LABEL_CERT = "Cert";

// {"UID", "Name", "Flags", "CertHash" (with a certificate), "Cert" (options
// bit 1, with a certificate)} from the caller's record. Token result.
uint32_t AddAndroidInfo(DIList *list, uint64_t options, const InvokerCreds *creds);

// {label: value} for each credential row the credentials object answers.
// Token result.
uint32_t AddTAInfo(DIList *list, uint64_t options, VaelInvokeFn credInvoke, void *credContext);
