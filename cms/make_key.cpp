// The content-encryption key and IV of one envelope: random, or in test mode
// a fixed fill byte from the build configuration.
#include <string.h>

#include "base/alloc.h"
#include "cms/cms_status.h"
#include "cms/envelope.h"
#include "lt_cms_config.h"
#include "platform/log.h"
#include "platform/random.h"

namespace {

// A short count is a failure even when some bytes arrived; MakeKey then wipes and frees both
// buffers, so a partly filled key never reaches the envelope.
uint32_t FillwithRandomBytes(UsefulBuf b) {
  uint32_t got = vael_prng_getdata(b.ptr, static_cast<uint32_t>(b.len));
  if (got < b.len) {
    LT_LOG_AS("FillwithRandomBytes", "vael_prng_getdata fail, ret - 0x%x", got);
    return CMS_ERR_RANDOM;
  }
  return CMS_OK;
}

}  // namespace

uint32_t MakeKey(CMSEnvelope *env) {
  if (env->contentAlgorithm != CMS_ALG_AES256_CBC) return CMS_ERR_ALGORITHM;
  // Only the CEK is tested: the two are stored together at the end, so a CEK that is present is
  // taken to have its IV.
  if (env->cek.ptr != nullptr) return CMS_OK;
  UsefulBuf cek = {static_cast<uint8_t *>(_lumiot_malloc(CMS_CEK_LEN)), CMS_CEK_LEN};
  UsefulBuf iv = {static_cast<uint8_t *>(_lumiot_malloc(CMS_IV_LEN)), CMS_IV_LEN};
  uint32_t status = CMS_OK;
  if (cek.ptr == nullptr || iv.ptr == nullptr) {
    status = CMS_ERR_NO_MEMORY;
  } else if (env->flags & CMS_FLAG_TEST_MODE) {
    memset(cek.ptr, LT_CFG_CMS_TEST_KEY_BYTE[0], cek.len);
    memset(iv.ptr, LT_CFG_CMS_TEST_KEY_BYTE[0], iv.len);
  } else {
    status = FillwithRandomBytes(cek);
    if (status == CMS_OK) status = FillwithRandomBytes(iv);
  }
  // Also reached with one buffer allocated and the other null; CMSBuffer_Free skips the null one.
  // env has not been touched yet.
  if (status != CMS_OK) {
    CMSBuffer_Free(&cek, true);
    CMSBuffer_Free(&iv, true);
    return status;
  }
  env->cek = cek;
  env->iv = iv;
  return CMS_OK;
}
