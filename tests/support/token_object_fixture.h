// Shared pieces of the Start / AddDataItem / credentials tests: a token object
// opened with an emulated credentials object and driven through its invoke
// function with real argument arrays, the sample certificate, OpenSSL-made
// recipient certificates and a cbor2 oracle.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/alloc.h"
#include "cbor/encode.h"
#include "claims/credentials.h"
#include "context/data_items.h"
#include "context/result.h"
#include "context/trusted_time.h"
#include "platform/host/control/control.h"
#include "platform/host/peers/credentials.h"
#include "shell/token_object.h"
#include "tests/support/bytes.h"
#include "tests/support/cbor2_oracle.h"
#include "tests/support/certs.h"
#include "tests/support/faults.h"
#include "tests/support/files.h"
#include "tests/support/samples.h"
#include "tests/support/token_client.h"
#include "x509/rsa_key.h"

using lt_test::operator+;
using lt_test::operator+=;

namespace lt_test {

inline Bytes B(std::string_view s) {
  return lt_test::Text(s);
}
inline VaelArg InBuf(const void *p, uint64_t n) {
  return lt_test::TokenClient::Buf(p, n);
}

// ---- Certificates made with OpenSSL (the oracle side) -----------------------

struct CertOptions {
  bool skid = true;
  int rsa_bits = 2048;
  std::string cn = "recipient.example.com";
};

// A self-signed certificate "O=Recipient Org, CN=<cn>" on a fresh RSA key.
inline Bytes MakeCertDER(const CertOptions &o = {}) {
  lt_test::CertParams params;
  params.name = {{"O", "Recipient Org"}, {"CN", o.cn}};
  params.serial = {0x12, 0x34};
  params.skid = o.skid;
  return lt_test::MakeCertDer(lt_test::NewRsaKey(o.rsa_bits).get(), params);
}

inline std::string DerToPem(const Bytes &der) {
  return lt_test::CertPem(der);
}

// ---- Token object driven through its invoke function ------------------------

inline Bytes StartInput(uint64_t options, uint32_t keyId) {
  Bytes in;
  for (int i = 0; i < 8; i++) in.push_back(static_cast<uint8_t>(options >> (8 * i)));
  for (int i = 0; i < 4; i++) in.push_back(static_cast<uint8_t>(keyId >> (8 * i)));
  return in;
}

inline Bytes Descriptor(uint32_t type, uint32_t group, int64_t value = 0, uint32_t count = 0) {
  Bytes d(24, 0xEE);  // bytes 20..23 are not read: any content must do
  PutLE(d, 0, type, 4);
  PutLE(d, 4, group, 4);
  PutLE(d, 8, static_cast<uint64_t>(value), 8);
  PutLE(d, 16, count, 4);
  return d;
}

// A label buffer as a client sends it: the text and its NUL.
inline Bytes Label(std::string_view s) {
  Bytes b = B(s);
  b.push_back(0);
  return b;
}

// Frees whatever a token context holds (GetSize/Finish's clean-up, done by
// hand so these tests do not depend on them).
inline void ReleaseContext(SvcCtx &c) {
  SvcCtx_ReleaseItems(&c);
  if (c.recipientKey != nullptr) vael_rsa_deinit(c.recipientKey);
  c.recipientKey = nullptr;
  InvokerCredsDeinit(&c.creds);
  _lumiot_free(c.token.ptr);
  c.token.ptr = nullptr;
  c.token.len = 0;
}

class TokenFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    host::reset_all();
    SetTime(0);
    recipient_ = SampleCert();
  }
  void TearDown() override {
    Close();
    EXPECT_EQ(host::heap().current(), 0u) << "heap bytes left";
    SetTime(0);
  }

  // Opens a token object for a caller with these credentials.
  void Open(host::CredentialsConfig config) {
    Close();
    ASSERT_EQ(client_.Open(std::move(config)), LUMIO_OK);
  }
  // Clean-up by hand and the last release, without Finish.
  void Close() {
    if (!client_.is_open()) return;
    ReleaseContext(ctx());
    client_.Release();
  }

  SvcCtx &ctx() { return client_.ctx(); }
  // The list's first item other than the recipient-key hash Start holds.
  const DataItem *ClientItems() {
    const DataItem *i = ctx().items.first;
    while (i != nullptr && i->group == DI_GROUP_HELD) i = i->next;
    return i;
  }
  host::Credentials &creds() { return client_.creds(); }

  int32_t Invoke(uint32_t op, std::vector<VaelArg> args, uint32_t counts) {
    return client_.Invoke(op, std::move(args), counts);
  }

  int32_t Start(uint64_t options, uint32_t keyId = 0, const Bytes *bundle = nullptr) {
    return client_.Start(options, keyId, bundle != nullptr ? *bundle : recipient_);
  }

  int32_t Add(const Bytes &descriptor, const Bytes &label, const Bytes &data) {
    return client_.AddRaw(descriptor, label, data);
  }

  int32_t SetTimeOpCall(uint64_t value = 0) { return client_.SetTime(value); }

  // The context's group as encoded CBOR bytes (empty when the group is absent).
  Bytes Group(uint32_t group) {
    UCBOREncoded e{};
    const uint32_t r = DIList_EncodeGroupAlloc(&ctx().items, group, &e);
    EXPECT_EQ(r, LUMIO_OK);
    Bytes out;
    if (e.bytes.ptr != nullptr) out.assign(e.bytes.ptr, e.bytes.ptr + e.bytes.len);
    _lumiot_free(e.bytes.ptr);
    return out;
  }

  lt_test::TokenClient client_;
  Bytes recipient_;
};

}  // namespace lt_test
