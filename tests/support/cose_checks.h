// Shared pieces of the COSE-path tests: the emulated device, the CBOR reader
// and the OpenSSL oracles of tests/support, the keys and values of the build
// configuration, and ES256 verification.
#pragma once
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "lt_cose_config.h"
#include "platform/host/control/control.h"
#include "platform/host/peers/key_service.h"
#include "platform/host/services/aead.h"
#include "platform/host/services/storage.h"
#include "tests/support/bytes.h"
#include "tests/support/cbor_reader.h"
#include "tests/support/certs.h"
#include "tests/support/device.h"
#include "tests/support/files.h"

namespace lt_test {

using Device = lt_test::EmulatedDevice;

// The public key of key module 40960 as the emulated key service derives it.
inline Bytes Module40960PublicKey() {
  host::ModuleSequence seq;
  seq.header = {1, 0, 0, 0};
  seq.seq1.assign(LT_CFG_PROD01_SEQ1, LT_CFG_PROD01_SEQ1 + LT_CFG_PROD01_SEQ1_LEN);
  seq.seq2.assign(LT_CFG_PROD01_SEQ2, LT_CFG_PROD01_SEQ2 + LT_CFG_PROD01_SEQ2_LEN);
  auto q = host::key_service_public_key(seq);
  if (!q) return {};
  return Bytes(q->begin(), q->end());
}

inline Bytes DemoPublicKey() {
  return Bytes(LT_CFG_DEMO_SIGN_PUBLIC, LT_CFG_DEMO_SIGN_PUBLIC + LT_CFG_DEMO_SIGN_PUBLIC_LEN);
}
inline Bytes TestValue() {
  return Bytes(LT_CFG_TEST_VALUE, LT_CFG_TEST_VALUE + LT_CFG_TEST_VALUE_LEN);
}

// ES256 verification with OpenSSL: signature r||s over SHA-256(message), key X||Y.
inline bool VerifyES256(const Bytes &pubXY, const Bytes &message, const Bytes &sig) {
  if (pubXY.size() != 64 || sig.size() != 64) return false;
  Bytes point = {0x04};
  point.insert(point.end(), pubXY.begin(), pubXY.end());
  OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY *key = nullptr;
  EVP_PKEY_fromdata_init(pctx);
  EVP_PKEY_fromdata(pctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  ECDSA_SIG *s = ECDSA_SIG_new();
  ECDSA_SIG_set0(s, BN_bin2bn(sig.data(), 32, nullptr), BN_bin2bn(sig.data() + 32, 32, nullptr));
  unsigned char *der = nullptr;
  int derLen = i2d_ECDSA_SIG(s, &der);
  EVP_MD_CTX *md = EVP_MD_CTX_new();
  bool ok =
      key != nullptr && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestVerify(md, der, static_cast<size_t>(derLen), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(md);
  OPENSSL_free(der);
  ECDSA_SIG_free(s);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(pctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return ok;
}

inline void ExpectNoLiveResources() {
  EXPECT_EQ(host::heap().current(), 0u) << "TA heap bytes left";
  EXPECT_EQ(host::key_service_live_objects(), 0u) << "key service objects left";
  EXPECT_EQ(host::aead_live_contexts(), 0u) << "cipher contexts left";
  EXPECT_EQ(host::storage_open_files(), 0u) << "storage files left open";
}

}  // namespace lt_test
