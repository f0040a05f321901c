#include "platform/host/device/secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include "platform/host/services/device_files.h"

namespace host {
namespace {

namespace fs = std::filesystem;

constexpr size_t kSecretLen = 32;

bool make_random_secret(const fs::path &dir, const char *rel, std::string *error) {
  uint8_t s[kSecretLen];
  if (RAND_bytes(s, sizeof s) != 1) {
    *error = "the random generator failed";
    return false;
  }
  WriteStatus r = write_below(dir, rel, s, sizeof s, kPrivateFileMode, true, error);
  OPENSSL_cleanse(s, sizeof s);
  return r != WriteStatus::kFailed;
}

bool make_signing_key(const fs::path &dir, std::string *error) {
  EVP_PKEY *key = EVP_EC_gen("P-256");
  BIO *b = BIO_new(BIO_s_mem());
  const bool ok = key != nullptr && b != nullptr &&
                  PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  EVP_PKEY_free(key);
  if (!ok) {
    BIO_free(b);
    *error = "cannot make a P-256 key";
    return false;
  }
  char *data = nullptr;
  const long n = BIO_get_mem_data(b, &data);
  WriteStatus r = write_below(dir, kTokenSigningKeyName, reinterpret_cast<const uint8_t *>(data),
                              static_cast<size_t>(n), kPrivateFileMode, true, error);
  OPENSSL_cleanse(data, static_cast<size_t>(n));
  BIO_free(b);
  return r != WriteStatus::kFailed;
}

// The signing key's public half beside it, for tools and verifiers; written
// at every creation, so one that stopped between the two files gets it too.
bool write_public_half(const fs::path &dir, const std::string &pem, std::string *error) {
  BIO *in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY *key = in != nullptr ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
  BIO *pub = BIO_new(BIO_s_mem());
  const bool ok = key != nullptr && pub != nullptr && PEM_write_bio_PUBKEY(pub, key) == 1;
  EVP_PKEY_free(key);
  BIO_free(in);
  bool written = false;
  if (ok) {
    char *data = nullptr;
    const long n = BIO_get_mem_data(pub, &data);
    written = write_below(dir, std::string(kTokenSigningKeyName) + ".pub.pem",
                          reinterpret_cast<const uint8_t *>(data), static_cast<size_t>(n),
                          kPrivateFileMode, false, error) == WriteStatus::kWritten;
  } else {
    *error = "cannot write the public half of " + (dir / kTokenSigningKeyName).string();
  }
  BIO_free(pub);
  return written;
}

// Reads one secret: it must be there, a plain file (no link) and readable.
bool read_secret(const fs::path &dir, const char *rel, std::vector<uint8_t> *out,
                 std::string *error) {
  const std::string where = (dir / rel).string();
  std::string why;
  switch (read_below(dir, rel, out, &why)) {
    case FileStatus::kOk:
      return true;
    case FileStatus::kAbsent:
      *error = "secret " + where +
               " is missing (only `lumiotoken device init` makes secrets; this device's "
               "tokens need the one it had)";
      return false;
    case FileStatus::kFailed:
      break;
  }
  *error = "secret " + where + " cannot be read: " + why;
  return false;
}

bool read_sized_secret(const fs::path &dir, const char *rel, std::vector<uint8_t> *out,
                       std::string *error) {
  if (!read_secret(dir, rel, out, error)) return false;
  if (out->size() == kSecretLen) return true;
  *error = "secret " + (dir / rel).string() + " is malformed: " + std::to_string(out->size()) +
           " bytes, not " + std::to_string(kSecretLen);
  OPENSSL_cleanse(out->data(), out->size());
  return false;
}

bool read_signing_key_pem(const fs::path &dir, std::string *pem, std::string *error) {
  std::vector<uint8_t> bytes;
  if (!read_secret(dir, kTokenSigningKeyName, &bytes, error)) return false;
  BIO *b = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  EVP_PKEY *key = b != nullptr ? PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr) : nullptr;
  const bool ok = key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_EC;
  EVP_PKEY_free(key);
  BIO_free(b);
  if (ok) pem->assign(bytes.begin(), bytes.end());
  OPENSSL_cleanse(bytes.data(), bytes.size());
  if (!ok)
    *error = "secret " + (dir / kTokenSigningKeyName).string() +
             " is malformed: not a P-256 private key in PEM";
  return ok;
}

// Whether a secret is still to be made.
bool find_missing(const Device &d, const char *rel, bool *missing, std::string *error) {
  struct stat st {};
  switch (stat_below(d.dir, rel, &st, error)) {
    case FileStatus::kOk:
      *missing = false;
      return true;
    case FileStatus::kAbsent:
      *missing = true;
      return true;
    case FileStatus::kFailed:
      return false;
  }
  return false;
}

}  // namespace

SecretBytes::~SecretBytes() {
  OPENSSL_cleanse(key_service.data(), key_service.size());
  OPENSSL_cleanse(secure_channel.data(), secure_channel.size());
  OPENSSL_cleanse(token_signing_pem.data(), token_signing_pem.size());
}

bool read_secrets(const Device &d, SecretBytes *s, std::string *error) {
  return read_sized_secret(d.dir, kKeyServiceSecretName, &s->key_service, error) &&
         read_sized_secret(d.dir, kSecureChannelKeyName, &s->secure_channel, error) &&
         read_signing_key_pem(d.dir, &s->token_signing_pem, error);
}

bool prepare_secrets(const Device &d, SecretsMode mode, std::string *error) {
  if (mode == SecretsMode::kCreateMissing) {
    if (!make_dir_below(d.dir, "secrets", error)) return false;
    bool missing = false;
    for (const char *rel : {kKeyServiceSecretName, kSecureChannelKeyName}) {
      if (!find_missing(d, rel, &missing, error)) return false;
      if (missing && !make_random_secret(d.dir, rel, error)) return false;
    }
    if (!find_missing(d, kTokenSigningKeyName, &missing, error)) return false;
    if (missing && !make_signing_key(d.dir, error)) return false;
  }
  SecretBytes s;
  return read_secrets(d, &s, error) && (mode != SecretsMode::kCreateMissing ||
                                        write_public_half(d.dir, s.token_signing_pem, error));
}

}  // namespace host
