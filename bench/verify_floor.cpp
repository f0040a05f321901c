/*
 * Times full token verification and appraisal against the bare OpenSSL operations the same token
 * needs. For each path a token is made and verified once, then TakeCose or TakeCms cuts it into
 * the byte strings the operations work on. Load prepares contexts and buffers, and the signature
 * and its public key are put in the form OpenSSL takes. Floor::Run must succeed once before the
 * two sides are timed. Failures during this set-up throw through Fail.
 */
#include "bench/verify_floor.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>

#include "context/options.h"
#include "cose/key_module.h"
#include "platform/host/peers/device_info.h"
#include "platform/host/peers/key_service.h"
#include "platform/host/peers/token_signing.h"
#include "tests/support/certs.h"
#include "verifier/cbor_write.h"
#include "verifier/cms_envelope.h"
#include "verifier/crypto.h"
#include "verifier/verifier.h"

namespace bench {
namespace {

using lt::Bytes;

constexpr uint32_t kKeyId = 9;
constexpr uint32_t kKeyModule = 40960;  // key ID 9's module
constexpr size_t kGcmTag = 16;

// Being noreturn, it lets callers use a value straight after the check that guards it.
[[noreturn]] void Fail(const char *what) {
  throw std::runtime_error(std::string("verify floor: ") + what);
}

// The device's two signing keys as a relying party names them.
lt::TrustStore DeviceTrust() {
  KeyModuleSequence rec;
  if (!get_key_module(kKeyModule, &rec)) Fail("no module sequence");
  host::ModuleSequence seq;
  // The header goes in least significant byte first: 0x01020304 is stored as 04 03 02 01.
  for (size_t i = 0; i < 4; i++) seq.header.push_back(static_cast<uint8_t>(rec.header >> (8 * i)));
  seq.seq1.assign(rec.seq1, rec.seq1 + rec.seq1Len);
  seq.seq2.assign(rec.seq2, rec.seq2 + rec.seq2Len);
  std::optional<host::P256Point> k9 = host::key_service_public_key(seq);
  std::optional<Bytes> tss = lt::P256PointFromSpki(host::token_signing_public_key_der());
  if (!k9 || !tss) Fail("the device's public keys");
  // Key ID 9's tokens name it by the device form: the ID, then the device ID.
  Bytes kid(9, static_cast<uint8_t>(kKeyId));
  // The device ID follows most significant byte first, so kid is the byte 09 and then the ID's 8
  // bytes in big-endian order.
  for (size_t i = 0; i < 8; i++)
    kid[1 + i] = static_cast<uint8_t>(host::device_info().device_id >> (8 * (7 - i)));
  lt::TrustStore store;
  store.keys.push_back({"key 9", Bytes(k9->begin(), k9->end()), false, {kid}, std::nullopt});
  store.keys.push_back({"service", *tss, false, {}, std::nullopt});
  return store;
}

// The result refers into n, so the decoded tree must outlive it; callers keep the tree in a named
// local. Anything but an array with an item at i throws.
const lt::CborNode &Item(const lt::CborNode &n, size_t i) {
  if (n.kind != lt::CborNode::kArray || n.items.size() <= i) Fail("unexpected token shape");
  return n.items[i];
}

lt::CborNode Decode(const Bytes &b) {
  lt::CborNode n;
  std::string why;
  if (!lt::DecodeCbor(b, &n, &why)) Fail("undecodable token");
  return n;
}

// What the floor of one token works on, and its loaded keys and contexts.
struct Floor {
  bool cms = false;
  // The aad is filled and used on the COSE path only, group1 and group3 on the CMS path only. The
  // signature field holds the raw COSE signature; Run checks der_sig instead.
  Bytes encrypted_key, iv, aad, ciphertext, tbs, signature, group1, group3;
  EVP_PKEY_CTX *oaep = nullptr;
  EVP_CIPHER *cipher = nullptr;
  EVP_CIPHER_CTX *cipher_ctx = nullptr;
  EVP_MD *sha256 = nullptr;
  EVP_MD_CTX *md = nullptr, *verify = nullptr;
  EVP_PKEY *signer = nullptr;
  Bytes cek, out, der_sig;

  // Floor owns one reference to the signer key, so whoever sets that field must hand over a
  // reference.
  ~Floor() {
    EVP_PKEY_CTX_free(oaep);
    EVP_CIPHER_free(cipher);
    EVP_CIPHER_CTX_free(cipher_ctx);
    EVP_MD_free(sha256);
    EVP_MD_CTX_free(md);
    EVP_MD_CTX_free(verify);
    EVP_PKEY_free(signer);
  }

  bool Hash(const Bytes &b) {
    uint8_t d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    return EVP_DigestInit_ex(md, sha256, nullptr) == 1 &&
           EVP_DigestUpdate(md, b.data(), b.size()) == 1 && EVP_DigestFinal_ex(md, d, &n) == 1;
  }

  // Can be called again and again: the cipher, digest and verify contexts are initialised anew
  // each time, and the buffers keep their sizes.
  bool Run() {
    // EVP_PKEY_decrypt reads n as the room available and overwrites it with the key's length, so
    // it starts from the full buffer size each time.
    size_t n = cek.size();
    if (EVP_PKEY_decrypt(oaep, cek.data(), &n, encrypted_key.data(), encrypted_key.size()) != 1)
      return false;
    int len = 0, fin = 0;
    // COSE carries the 16-byte GCM tag at the end of the ciphertext: of 516 bytes, 500 are
    // decrypted and the last 16 are the tag.
    const size_t body = cms ? ciphertext.size() : ciphertext.size() - kGcmTag;
    bool ok = EVP_DecryptInit_ex(cipher_ctx, cipher, nullptr, cek.data(), iv.data()) == 1;
    // GCM takes its AAD through an update with a null output, before any ciphertext.
    if (!cms)
      ok = ok && EVP_DecryptUpdate(cipher_ctx, nullptr, &len, aad.data(),
                                   static_cast<int>(aad.size())) == 1;
    ok = ok && EVP_DecryptUpdate(cipher_ctx, out.data(), &len, ciphertext.data(),
                                 static_cast<int>(body)) == 1;
    // The tag must be set before the final call, which compares it and fails on a mismatch.
    if (!cms)
      ok = ok && EVP_CIPHER_CTX_ctrl(cipher_ctx, EVP_CTRL_GCM_SET_TAG, kGcmTag,
                                     const_cast<uint8_t *>(ciphertext.data() + body)) == 1;
    ok = ok && EVP_DecryptFinal_ex(cipher_ctx, out.data() + len, &fin) == 1;
    // These digests are computed for their cost alone; tbs already contains the two hashes from
    // TakeCms.
    if (cms) ok = ok && Hash(group1) && Hash(group3);
    // EVP_DigestVerify hashes tbs and checks the signature in one step, and returns 1 only when
    // the signature is valid.
    ok = ok && EVP_DigestVerifyInit(verify, nullptr, sha256, nullptr, signer) == 1 &&
         EVP_DigestVerify(verify, der_sig.data(), der_sig.size(), tbs.data(), tbs.size()) == 1;
    return ok;
  }
};

// The floor of a COSE-path token: its parts taken apart once, with the
// recipient's key (tests/support/certs.h).
void TakeCose(const Bytes &token, EVP_PKEY *rsa, Floor *f) {
  const lt::CborNode msg = Decode(token);
  const Bytes prot = Item(msg, 0).bytes;
  f->ciphertext = Item(msg, 2).bytes;
  // The path is the recipients array, its first recipient, then that recipient's third item, the
  // encrypted content key.
  f->encrypted_key = Item(Item(Item(msg, 3), 0), 2).bytes;
  // The IV is taken by position, as the value of the first entry in the unprotected map.
  const lt::CborNode *iv = Item(msg, 1).entries.empty() ? nullptr : &Item(msg, 1).entries[0].second;
  if (iv == nullptr) Fail("no IV");
  f->iv = iv->bytes;
  // Builds the COSE Enc_structure that GCM authenticates: the context text, the protected header
  // and an empty external AAD. It has to match byte for byte what was encrypted, or opening fails.
  lt::CborHead(&f->aad, lt::kMajorArray, 3);
  lt::CborText(&f->aad, "Encrypt");
  lt::CborBytes(&f->aad, prot);
  lt::CborBytes(&f->aad, {});
  // The content is opened once here because the signed bytes and the signature lie inside it.
  const Bytes cek = lt_test::OaepDecrypt(rsa, f->encrypted_key);
  std::optional<Bytes> plain = lt_test::GcmOpen(cek, f->iv, f->aad, f->ciphertext);
  if (!plain) Fail("the COSE content does not open");
  const lt::CborNode sign1 = Decode(*plain);
  // The COSE Sig_structure: context text, the inner protected header, empty external AAD and the
  // payload, in that order.
  lt::CborHead(&f->tbs, lt::kMajorArray, 4);
  lt::CborText(&f->tbs, "Signature1");
  lt::CborBytes(&f->tbs, Item(sign1, 0).bytes);
  lt::CborBytes(&f->tbs, {});
  lt::CborBytes(&f->tbs, Item(sign1, 2).bytes);
  f->signature = Item(sign1, 3).bytes;
}

// The floor of a CMS-path token: the envelope's parts, and the signed
// structure as the verification found it.
void TakeCms(const Bytes &token, const lt::Verification &v, Floor *f) {
  lt::CmsEnvelope env;
  std::string why;
  if (!lt::ReadCmsEnvelope(token, &env, &why)) Fail("the CMS envelope");
  f->encrypted_key = env.recipients[0].encrypted_key;
  f->iv = env.iv;
  f->ciphertext = env.ciphertext;
  // The index is the position in the token, not the group number: group 3 sits at index 1. Both
  // copies must be set before their hashes are written into tbs below.
  f->group1 = v.groups[0].encoded;
  f->group3 = v.groups[1].encoded;
  // The service's to-be-signed array (docs/token-format.md).
  lt::CborHead(&f->tbs, lt::kMajorArray, 8);
  lt::CborText(&f->tbs, "LumioServiceSigned1");
  lt::CborBytes(&f->tbs, Bytes(100, 0));  // the protected header's size, about
  lt::CborHead(&f->tbs, lt::kMajorUInt, *v.signed_options);
  lt::CborHead(&f->tbs, lt::kMajorUInt, *v.signed_key_id);
  lt::CborBytes(&f->tbs, *v.signed_subject);
  lt::CborBytes(&f->tbs, lt::Sha256(f->group1));
  lt::CborBytes(&f->tbs, lt::Sha256(f->group3));
  lt::CborBytes(&f->tbs, v.groups[2].encoded);
}

// Loads the recipient key's RSA-OAEP context, the cipher and the digest.
void Load(Floor *f, EVP_PKEY *rsa) {
  f->oaep = EVP_PKEY_CTX_new_from_pkey(nullptr, rsa, nullptr);
  const char *h = f->cms ? "SHA1" : "SHA256";
  EVP_MD *oaepMd = EVP_MD_fetch(nullptr, h, nullptr);
  if (f->oaep == nullptr || EVP_PKEY_decrypt_init(f->oaep) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(f->oaep, RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(f->oaep, oaepMd) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(f->oaep, oaepMd) != 1)
    Fail("RSA-OAEP context");
  EVP_MD_free(oaepMd);
  f->cipher = EVP_CIPHER_fetch(nullptr, f->cms ? "AES-256-CBC" : "AES-256-GCM", nullptr);
  f->cipher_ctx = EVP_CIPHER_CTX_new();
  f->sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  f->md = EVP_MD_CTX_new();
  f->verify = EVP_MD_CTX_new();
  // 512 bytes hold the result for RSA keys of up to 4096 bits. The 32 extra bytes in out leave
  // room for the additional block a decrypt update may write.
  f->cek.resize(512);
  f->out.resize(f->ciphertext.size() + 32);
}

}  // namespace

std::map<std::string, double> VerifyFloorRatios(Session &s, const PairTiming &t) {
  EVP_PKEY *rsa = lt_test::RsaKey(2048);
  const Bytes cert = lt_test::MakeCertDer(rsa);
  const lt::TrustStore store = DeviceTrust();
  std::map<std::string, double> out;
  for (const bool cms : {false, true}) {
    const TokenKind kind{cms ? "cms" : "cose",
                         (cms ? 0 : LUMIO_OPT_COSE) | LUMIO_OPT_APP_CERT | LUMIO_OPT_LOCATION,
                         kKeyId};
    Bytes token;
    if (s.MakeToken(kind, cert, TypicalItems(), &token) != 0) Fail("the token");
    lt::VerifyInput in;
    in.token = token;
    in.recipient_key = rsa;
    in.recipient_cert = cert;
    in.trust = &store;
    lt::AppraisalPolicy policy;
    policy.now = time(nullptr);
    // This untimed verification proves the token good and supplies the groups and signer point
    // used below.
    const lt::Verification v = lt::VerifyToken(in);
    if (!v.verified()) Fail(v.error ? v.error->c_str() : "the token does not verify");
    Floor f;
    f.cms = cms;
    if (cms)
      TakeCms(token, v, &f);
    else
      TakeCose(token, rsa, &f);
    Load(&f, rsa);
    // The signer's key, loaded once; on the CMS path a key of its own signs
    // the floor's bytes (the service's private key stays in the service).
    if (cms) {
      EVP_PKEY *ec = lt_test::EcKey();
      EVP_MD_CTX *m = EVP_MD_CTX_new();
      size_t n = 0;
      // With a null output, EVP_DigestSign reports only the largest possible size. The second call
      // sets the true length, which varies with DER, so the buffer is then cut to it.
      if (EVP_DigestSignInit(m, nullptr, EVP_sha256(), nullptr, ec) != 1 ||
          EVP_DigestSign(m, nullptr, &n, f.tbs.data(), f.tbs.size()) != 1)
        Fail("floor signature");
      f.der_sig.resize(n);
      if (EVP_DigestSign(m, f.der_sig.data(), &n, f.tbs.data(), f.tbs.size()) != 1)
        Fail("floor signature");
      f.der_sig.resize(n);
      EVP_MD_CTX_free(m);
      // ~Floor frees the signer, so it gets a reference of its own.
      EVP_PKEY_up_ref(ec);
      f.signer = ec;
    } else {
      // ES256's r || s as the DER OpenSSL verifies.
      const Bytes &sig = f.signature;
      ECDSA_SIG *es = ECDSA_SIG_new();
      // ECDSA_SIG_set0 takes ownership of both numbers, so freeing es frees them too. Each is 32
      // bytes, r first.
      ECDSA_SIG_set0(es, BN_bin2bn(sig.data(), 32, nullptr),
                     BN_bin2bn(sig.data() + 32, 32, nullptr));
      unsigned char *p = nullptr;
      const int n = i2d_ECDSA_SIG(es, &p);
      f.der_sig.assign(p, p + n);
      OPENSSL_free(p);
      ECDSA_SIG_free(es);
      const std::string pem = lt::P256Pem(v.signer_point);
      // The BIO reads from pem without copying it, so pem must stay alive until the key is parsed.
      BIO *b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
      f.signer = PEM_read_bio_PUBKEY(b, nullptr, nullptr, nullptr);
      BIO_free(b);
    }
    // The result is checked here because the timed calls below ignore it.
    if (f.signer == nullptr || !f.Run()) Fail("the floor does not verify");
    out[kind.name] = RatioInTurn(
        [&] {
          const lt::Verification w = lt::VerifyToken(in);
          lt::AppraiseToken(w, policy);
        },
        [&] { f.Run(); }, t);
  }
  return out;
}

}  // namespace bench
