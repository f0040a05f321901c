// Fuzz target: the "ccrd" blob a credentials object hands over, read by
// GetInvokerCreds as a client credential map or a fixed credential record.
// Checks: the result is 0, 1 or 10; a failure leaves the record released;
// every buffer the record holds is readable and no longer than the blob;
// InvokerCredsDeinit leaves nothing allocated.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "claims/credentials.h"
#include "context/result.h"
#include "platform/host/control/control.h"
#include "platform/host/peers/credentials.h"

namespace {

void Require(bool ok) {
  if (!ok) __builtin_trap();
}

volatile uint8_t g_sink;

void Touch(const UsefulBuf &b, size_t blobSize) {
  Require(b.len <= blobSize);
  Require((b.ptr == nullptr) == (b.len == 0));
  uint8_t acc = 0;
  for (size_t i = 0; i < b.len; i++) acc = static_cast<uint8_t>(acc ^ b.ptr[i]);
  g_sink = acc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  host::reset_all();
  host::logs().set_capture(false);
  host::Credentials object(host::raw_ccrd_credentials(std::vector<uint8_t>(data, data + size)));
  InvokerCreds creds{};
  const uint32_t r = GetInvokerCreds(0, object.object(), &creds);
  if (size > CRED_CCRD_BUF_SIZE) {
    Require(r == LUMIO_ERR_GENERAL);  // does not fit the buffer: refused
  }
  Require(r == LUMIO_OK || r == LUMIO_ERR_GENERAL || r == LUMIO_ERR_NO_MEMORY);
  if (r != LUMIO_OK) {
    Require(creds.name.ptr == nullptr && creds.cert.ptr == nullptr && creds.perms == nullptr &&
            creds.permCount == 0);
  } else {
    Touch(creds.name, size);
    Touch(creds.cert, size);
    Require(creds.permCount <= size);
    Require((creds.perms == nullptr) == (creds.permCount == 0));
    for (uint32_t i = 0; i < creds.permCount; i++) Touch(creds.perms[i], size);
    if (creds.isLegacy != 0) Require(creds.timeMs == 0 && creds.permCount == 0);
  }
  InvokerCredsDeinit(&creds);
  Require(host::heap().current() == 0);
  return 0;
}
