// ContentInfo { id-envelopedData, [0] EnvelopedData { version 0,
// RecipientInfos, EncryptedContentInfo } }.
#include "cms/cms_oids.h"
#include "cms/cms_status.h"
#include "cms/envelope.h"

namespace {
// Written as the INTEGER that opens EnvelopedData, inside the [0] wrapper.
constexpr int64_t kEnvelopedDataVersion = 0;
constexpr uint32_t kContentTag = 0;  // [0] EXPLICIT content
}  // namespace

void EnvDataWriter_write(CMSEnvelope *env, ASN1Writer *w) {
  if (env->sizeOnly) {
    // Only the length counts here: 32 bytes, as for a real key, so the recipient's size check
    // gives the same answer in both passes.
    env->recipient.sessionKey = CMSMeasured(CMS_CEK_LEN);
  } else if (env->cek.ptr == nullptr) {
    // The key must exist before the recipient is written, because that step encrypts it.
    // EncCIWriter_write then finds it set and encrypts the content under the same key.
    uint32_t status = MakeKey(env);
    if (status != CMS_OK) {
      CMSWriter_fail(w, status);
      // Leaves before any construction is begun, so none stays open.
      return;
    }
  }
  if (!env->sizeOnly) env->recipient.sessionKey = env->cek;

  ASN1Writer__beginConstruction(w, ASN1_CLASS_UNIVERSAL, ASN1_TAG_SEQUENCE);
  ASN1Writer_writeEncoding(w, ASN1_ID_OID, CMS_OID_ENVELOPED_DATA, sizeof CMS_OID_ENVELOPED_DATA);
  ASN1Writer__beginConstruction(w, ASN1_CLASS_CONTEXT, kContentTag);
  ASN1Writer__beginConstruction(w, ASN1_CLASS_UNIVERSAL, ASN1_TAG_SEQUENCE);
  ASN1Writer_writeInteger(w, kEnvelopedDataVersion);
  RecipientInfoWriter_write(&env->recipient, w);
  EncCIWriter_write(env, w);
  ASN1Writer__endConstruction(w);
  ASN1Writer__endConstruction(w);
  ASN1Writer__endConstruction(w);
}
