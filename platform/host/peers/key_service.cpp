// Key derivation: HKDF-SHA-256 with the device secret as input keying material
// and the length-prefixed module sequence as info gives a 32-byte candidate;
// the first candidate below the group order (counter byte 0, 1, ...) is the
// private scalar.
#include "platform/host/peers/key_service.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>

#include "platform/host/control/control.h"
#include "platform/host/services/device_files.h"
#include "platform/invoke.h"

namespace host {
namespace {

constexpr size_t kSecretLen = 32;
constexpr char kSalt[] = "lumiotoken host key service";
constexpr uint8_t kPointFormat = 0x04;

struct ServiceObject {
  ModuleSequence seq;
  bool have_header = false, have_seq1 = false, have_seq2 = false;
};

struct KeyObject {
  P256Scalar d{};
  P256Point q{};
};

size_t g_live = 0;

KeyServiceConfig &config() {
  static KeyServiceConfig c;
  return c;
}

// The secret file, read whole on every request through the device's file
// rules: neither the file nor the directory holding it may be a link.
// The secret file stays open between requests and is read afresh each time
// (it is tiny): rewritten in place, its new bytes are read; replaced or
// removed (the kept file has no links left) or configured elsewhere, it is
// opened again through the device's file rules, links not followed.
struct SecretHandle {
  std::filesystem::path path;
  int fd = -1;
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~SecretHandle() { close(); }
};

int open_secret(const std::filesystem::path &file) {
  if (file.empty() || !file.has_parent_path()) return -1;
  const std::filesystem::path dir = file.parent_path();
  const int d = open_dir_below(dir.parent_path(), {dir.filename().string()}, false);
  if (d < 0) return -1;
  int fd = ::openat(d, file.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  ::close(d);
  return fd;
}

bool read_secret(std::vector<uint8_t> *out) {
  static SecretHandle h;
  out->clear();
  struct stat st {};
  const bool kept = h.fd >= 0 && h.path.native() == config().secret_file.native() &&
                    ::fstat(h.fd, &st) == 0 && st.st_nlink > 0;
  if (!kept) {
    h.close();
    h.path = config().secret_file;
    h.fd = open_secret(h.path);
    if (h.fd < 0 || ::fstat(h.fd, &st) != 0) return false;
  }
  if (!S_ISREG(st.st_mode)) return false;
  uint8_t buf[kSecretLen + 1];
  size_t got = 0;
  // Up to one byte more than a secret, which tells a longer file; a file of
  // the size a secret has takes one read (no read at its end to see it end).
  const size_t want = st.st_size == static_cast<off_t>(kSecretLen) ? kSecretLen : sizeof buf;
  while (got < want) {
    const ssize_t n = ::pread(h.fd, buf + got, want - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out->assign(buf, buf + got);
  OPENSSL_cleanse(buf, sizeof buf);
  return out->size() == kSecretLen;
}

// What the service keeps, as a device's does: the key derived for each
// module sequence, with the secret it came from. The secret itself is read
// on every request, so a device whose secret was made anew is seen at once
// and nothing derived from the old one is handed out.
struct Kept {
  std::vector<uint8_t> secret;
  std::map<std::string, KeyObject> derived;  // by the derivation's info (as bytes)
  void clear() {
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
    for (auto &[info, key] : derived) OPENSSL_cleanse(key.d.data(), key.d.size());
    derived.clear();
  }
  ~Kept() { clear(); }
};

Kept &kept() {
  static Kept k;
  return k;
}

void put_part(std::vector<uint8_t> *info, const std::vector<uint8_t> &part) {
  const uint32_t n = static_cast<uint32_t>(part.size());
  for (int i = 0; i < 4; i++) info->push_back(static_cast<uint8_t>(n >> (8 * i)));
  info->insert(info->end(), part.begin(), part.end());
}

bool hkdf(const std::vector<uint8_t> &secret, const std::vector<uint8_t> &info, uint8_t *out,
          size_t len) {
  // The algorithm is fetched once, as a device's engine has its KDF ready.
  static EVP_KDF *const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX *kctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  if (kctx == nullptr) return false;
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t *>(secret.data()),
                                        secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char *>(kSalt),
                                        sizeof kSalt - 1),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t *>(info.data()),
                                        info.size()),
      OSSL_PARAM_construct_end()};
  const bool ok = EVP_KDF_derive(kctx, out, len, params) == 1;
  EVP_KDF_CTX_free(kctx);
  return ok;
}

bool derive(const ModuleSequence &seq, KeyObject *key) {
  std::vector<uint8_t> secret;
  const bool read = read_secret(&secret);
  Kept &k = kept();
  if (!read || secret != k.secret) k.clear();  // another secret: nothing kept holds
  if (!read) return false;
  if (k.secret.empty()) k.secret = secret;
  OPENSSL_cleanse(secret.data(), secret.size());
  std::vector<uint8_t> info;
  info.reserve(4 * 4 + seq.header.size() + seq.seq1.size() + seq.seq2.size() + seq.seq3.size() + 1);
  put_part(&info, seq.header);
  put_part(&info, seq.seq1);
  put_part(&info, seq.seq2);
  put_part(&info, seq.seq3);
  const std::string key_of(info.begin(), info.end());
  const bool keep = config().keep_derived;
  auto it = keep ? k.derived.find(key_of) : k.derived.end();
  if (it != k.derived.end()) {
    *key = it->second;
    return true;
  }
  std::vector<uint8_t> counted = info;
  counted.push_back(0);
  bool found = false;
  for (int counter = 0; counter < 256 && !found; counter++) {
    counted.back() = static_cast<uint8_t>(counter);
    if (!hkdf(k.secret, counted, key->d.data(), key->d.size())) break;
    found = p256_public_key(key->d, &key->q);
  }
  if (!found) {
    OPENSSL_cleanse(key->d.data(), key->d.size());
    return false;
  }
  if (keep) k.derived.emplace(key_of, *key);
  return true;
}

int32_t key_object_invoke(void *context, uint32_t op, VaelArg *args, uint32_t counts) {
  auto *key = static_cast<KeyObject *>(context);
  if (op == VAEL_OP_RETAIN) return kKeyServiceFailed;  // handed out once, released once
  if (op == VAEL_OP_RELEASE) {
    OPENSSL_cleanse(key->d.data(), key->d.size());
    delete key;
    g_live--;
    return 0;
  }
  if (op != kKeyObjectOpGet || counts != VaelCounts(1, 1) || args == nullptr ||
      args[0].b.ptr == nullptr || args[0].b.size != sizeof(uint32_t))
    return kKeyServiceFailed;
  uint32_t sel = 0;
  std::memcpy(&sel, args[0].b.ptr, sizeof sel);
  VaelBuf *out = &args[1].b;
  uint8_t pub[1 + sizeof key->q];
  const uint8_t *value = nullptr;
  size_t n = 0;
  switch (sel) {
    case kKeyAttrPrivate:
      if (faults().should_fail("key_object:private")) return kKeyServiceFailed;
      value = key->d.data();
      n = key->d.size();
      break;
    case kKeyAttrPublic:
      if (faults().should_fail("key_object:public")) return kKeyServiceFailed;
      pub[0] = kPointFormat;
      std::memcpy(pub + 1, key->q.data(), key->q.size());
      n = config().public_key_len == sizeof pub ? sizeof pub : key->q.size();
      value = n == sizeof pub ? pub : pub + 1;
      break;
    case kKeyAttrStatus:
      if (faults().should_fail("key_object:status")) return kKeyServiceFailed;
      value = reinterpret_cast<const uint8_t *>(&config().key_status);
      n = sizeof config().key_status;
      break;
    default:
      return kKeyServiceFailed;
  }
  if (out->ptr == nullptr || out->size < n) return kKeyServiceFailed;
  std::memcpy(out->ptr, value, n);
  out->size = n;
  return 0;
}

int32_t service_invoke(void *context, uint32_t op, VaelArg *args, uint32_t counts) {
  auto *svc = static_cast<ServiceObject *>(context);
  if (op == VAEL_OP_RETAIN) return kKeyServiceFailed;
  if (op == VAEL_OP_RELEASE) {
    delete svc;
    g_live--;
    return 0;
  }
  if (op == kKeyServiceOpSet) {
    if (faults().should_fail("key_service:set")) return kKeyServiceFailed;
    if (counts != VaelCounts(2, 0) || args == nullptr || args[0].b.ptr == nullptr ||
        args[0].b.size != sizeof(uint32_t) || (args[1].b.ptr == nullptr && args[1].b.size != 0))
      return kKeyServiceFailed;
    uint32_t sel = 0;
    std::memcpy(&sel, args[0].b.ptr, sizeof sel);
    const auto *p = static_cast<const uint8_t *>(args[1].b.ptr);
    std::vector<uint8_t> part(p, p + args[1].b.size);
    switch (sel) {
      case kKeyServiceSelHeader:
        if (part.size() != sizeof(uint32_t)) return kKeyServiceFailed;
        svc->seq.header = std::move(part);
        svc->have_header = true;
        return 0;
      case kKeyServiceSelSeq1:
        svc->seq.seq1 = std::move(part);
        svc->have_seq1 = true;
        return 0;
      case kKeyServiceSelSeq2:
        svc->seq.seq2 = std::move(part);
        svc->have_seq2 = true;
        return 0;
      case kKeyServiceSelSeq3:
        svc->seq.seq3 = std::move(part);
        return 0;
      default:
        return kKeyServiceFailed;
    }
  }
  if (op == kKeyServiceOpGetKey) {
    if (faults().should_fail("key_service:get_key")) return kKeyServiceFailed;
    if (counts != VaelCounts(0, 0, 0, 1) || args == nullptr) return kKeyServiceFailed;
    args[0].o = VaelObject{nullptr, nullptr};
    if (!svc->have_header || !svc->have_seq1 || !svc->have_seq2) return kKeyServiceFailed;
    if (config().key_without_object) return 0;
    auto *key = new KeyObject;
    if (!derive(svc->seq, key)) {
      delete key;
      return kKeyServiceFailed;
    }
    g_live++;
    args[0].o = VaelObject{key_object_invoke, key};
    return 0;
  }
  return kKeyServiceFailed;
}

}  // namespace

void install_key_service(const KeyServiceConfig &cfg) {
  config() = cfg;
  services().add(kKeyServiceId, [](VaelObject *out) {
    if (config().open_without_object) {
      *out = VaelObject{nullptr, nullptr};
      return 0;
    }
    g_live++;
    *out = VaelObject{service_invoke, new ServiceObject};
    return 0;
  });
}

KeyServiceConfig &key_service() {
  return config();
}

std::optional<P256Point> key_service_public_key(const ModuleSequence &seq) {
  KeyObject key;
  if (!derive(seq, &key)) return std::nullopt;
  OPENSSL_cleanse(key.d.data(), key.d.size());
  return key.q;
}

std::optional<std::vector<uint8_t>> key_service_private_key(const ModuleSequence &seq) {
  KeyObject key;
  if (!derive(seq, &key)) return std::nullopt;
  std::vector<uint8_t> d(key.d.begin(), key.d.end());
  OPENSSL_cleanse(key.d.data(), key.d.size());
  return d;
}

size_t key_service_live_objects() {
  return g_live;
}

}  // namespace host
