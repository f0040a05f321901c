// IssuerAndSerialNumber { Name, CertificateSerialNumber }.
#include "cms/envelope.h"

// The Name is already DER (the certificate's own element): copied as is.
void X500NameWriter_write(UsefulBuf name, ASN1Writer *w) {
  ASN1Writer_writeRawEncoding(w, name.ptr, name.len);
}

void IssuerAndSerialWriter_write(const CMSIssuerAndSerial *is, ASN1Writer *w) {
  ASN1Writer__beginConstruction(w, ASN1_CLASS_UNIVERSAL, ASN1_TAG_SEQUENCE);
  X500NameWriter_write(is->issuer, w);
  // From the magnitude, so the INTEGER equals the certificate's serial
  // whether or not the reader dropped a leading zero octet.
  ASN1Writer_writePositiveInteger(w, is->serial.ptr, is->serial.len);
  ASN1Writer__endConstruction(w);
}
