// Whole tokens for the claim tests: the emulated device, a token object
// opened for a chosen caller, an OpenSSL recipient, and the token taken apart
// again (COSE path or CMS path) down to the group maps.
#pragma once
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "claims_test_util.h"
#include "platform/host/peers/credentials.h"
#include "shell/token_object.h"
#include "tests/support/cbor_reader.h"
#include "tests/support/certs.h"
#include "tests/support/device.h"
#include "tests/support/token_client.h"
#include "tests/support/token_open.h"

namespace lt_test {

// ---- The recipient: an RSA-2048 key and a self-signed certificate with SKID ----

struct Recipient {
  EVP_PKEY *key = nullptr;
  Bytes cert_der;
  Bytes skid;
};

inline const Recipient &TestRecipient() {
  static const Recipient r = [] {
    Recipient out;
    out.key = lt_test::RsaKey(2048);
    lt_test::CertParams params;
    params.name = {{"CN", "claims test recipient"}};
    params.serial = {0x4C, 0x54};
    out.cert_der = lt_test::MakeCertDer(out.key, params);
    out.skid = lt_test::Facts(out.cert_der).skid;
    return out;
  }();
  return r;
}

// The group maps of a token, checked on the way down.
struct OpenedToken {
  Bytes e1, e3, e4;  // group encodings, empty when absent
  Cbor g1, g3;       // decoded group maps (empty maps when absent)
  Bytes kid;         // recipient key identifier (COSE path)
};

// The groups of a payload map {1: h'...', 3: h'...', 4: h'...'}.
inline OpenedToken Groups(const Cbor &payload) {
  OpenedToken t;
  if (const Cbor *p = payload.Find(uint64_t{1})) t.e1 = p->bytes;
  if (const Cbor *p = payload.Find(uint64_t{3})) t.e3 = p->bytes;
  if (const Cbor *p = payload.Find(uint64_t{4})) t.e4 = p->bytes;
  t.g1 = t.e1.empty() ? ParseCbor(Hex("a0")) : ParseCbor(t.e1);
  t.g3 = t.e3.empty() ? ParseCbor(Hex("a0")) : ParseCbor(t.e3);
  return t;
}

inline OpenedToken OpenCoseToken(const Bytes &token, const Recipient &r) {
  const lt_test::OpenedCose c = lt_test::OpenCoseToken(token, r.key);
  OpenedToken t = Groups(c.payload);
  t.kid = c.kid;
  return t;
}

// The group maps of a CMS-path token: EnvelopedData around the
// service-signed array [protected, {-70000: kid}, payload map, signature].
inline OpenedToken OpenCmsToken(const Bytes &token, const Recipient &r) {
  const lt_test::X509Ptr cert = lt_test::ParseCert(r.cert_der);
  const std::optional<Bytes> plain = lt_test::OpenEnvelope(token, r.key, cert.get());
  if (!plain) throw std::runtime_error("CMS decryption failed");
  Cbor signed_token = ParseCbor(*plain);
  if (signed_token.kind != Cbor::Array || signed_token.items.size() != 4)
    throw std::runtime_error("not a service-signed token");
  return Groups(signed_token.items[2]);
}

// ---- The emulated device and one token object --------------------------------

class TokenTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    device_.Install();
    host::clock().set_uptime_ms(1000);
  }
  void TearDown() override {
    Close();
    device_.Uninstall();
    HostTest::TearDown();
  }

  void Open(host::CredentialsConfig cfg) { ASSERT_EQ(client_.Open(std::move(cfg)), LUMIO_OK); }
  void Close() { client_.Close(); }
  int32_t Call(uint32_t op, VaelArg *args, uint32_t counts) {
    return client_.object().Invoke(op, args, counts);
  }
  int32_t Start(uint64_t options, uint32_t key_id) {
    return client_.Start(options, key_id, TestRecipient().cert_der);
  }
  int32_t AddItem(uint32_t type, uint32_t group, const std::string &label, int64_t value,
                  const Bytes &data = {}) {
    return client_.AddItem(type, group, label, value, data);
  }
  // GetSize then GetBytes; the token, or the GetSize result with no bytes.
  int32_t Produce(Bytes *token) { return client_.ReadToken(token); }
  // Start, the client's items (already added through AddItem if any), the
  // token, opened. Fails the test on any non-zero result.
  OpenedToken CoseToken(uint64_t options, uint32_t key_id = 1) {
    EXPECT_EQ(Start(options | LUMIO_OPT_COSE_BIT, key_id), LUMIO_OK);
    return Finish();
  }
  // The same on the CMS path (options bit 9 clear).
  OpenedToken CmsToken(uint64_t options, uint32_t key_id = 1) {
    EXPECT_EQ(Start(options & ~LUMIO_OPT_COSE_BIT, key_id), LUMIO_OK);
    return Finish(true);
  }
  OpenedToken Finish(bool cms = false) {
    Bytes token;
    EXPECT_EQ(Produce(&token), LUMIO_OK);
    OpenedToken t;
    if (token.empty()) return t;
    try {
      t = cms ? OpenCmsToken(token, TestRecipient()) : OpenCoseToken(token, TestRecipient());
    } catch (const std::exception &e) {
      ADD_FAILURE() << e.what();
    }
    return t;
  }

  static constexpr uint64_t LUMIO_OPT_COSE_BIT = 1ull << 9;
  lt_test::EmulatedDevice device_;
  lt_test::TokenClient client_;
};

}  // namespace lt_test
