// AlgorithmIdentifier { OID, parameters } for the two algorithms of the envelope.
#include "cms/cms_oids.h"
#include "cms/cms_status.h"
#include "cms/envelope.h"

void AlgorithmIDWriter_write(const CMSAlgorithmID *alg, ASN1Writer *w) {
  ASN1Writer__beginConstruction(w, ASN1_CLASS_UNIVERSAL, ASN1_TAG_SEQUENCE);
  if (alg->kind == CMS_ALG_RSAES_OAEP) {
    ASN1Writer_writeEncoding(w, ASN1_ID_OID, CMS_OID_RSAES_OAEP, sizeof CMS_OID_RSAES_OAEP);
    // RSAES-OAEP-params with every field at its default (SHA-1, MGF1-SHA-1, empty label).
    ASN1Writer__beginConstruction(w, ASN1_CLASS_UNIVERSAL, ASN1_TAG_SEQUENCE);
    ASN1Writer__endConstruction(w);
  } else if (alg->kind == CMS_ALG_AES256_CBC) {
    ASN1Writer_writeEncoding(w, ASN1_ID_OID, CMS_OID_AES256_CBC, sizeof CMS_OID_AES256_CBC);
    ASN1Writer_writeEncoding(w, ASN1_ID_OCTET_STRING, alg->iv.ptr, alg->iv.len);
  } else {
    CMSWriter_fail(w, CMS_ERR_ALGORITHM);
  }
  ASN1Writer__endConstruction(w);
}
