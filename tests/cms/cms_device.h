// An emulated device for the CMS path: every service a default-path token
// touches, in a temporary (or given) directory, and a token object driven
// through CLumioTokenApp_invoke exactly as a client does.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/host/config_props.h"
#include "platform/host/control.h"
#include "platform/host/credentials.h"
#include "platform/host/device_info.h"
#include "platform/host/fuse.h"
#include "platform/host/rtic.h"
#include "platform/host/storage.h"
#include "platform/host/token_signing.h"
#include "shell/entry.h"
#include "shell/platform/invoke.h"
#include "shell/token_object.h"
#include "shell/trusted_time.h"

namespace cmsdev {

using Bytes = std::vector<uint8_t>;

// Owns one directory for its lifetime: the constructor creates it and the destructor deletes it
// with its contents.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lt-cms-XXXXXX").string();
    // mkdtemp replaces the six X's in the buffer itself, so it needs the string's writable data,
    // and path may be taken from tmpl only after the call.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec, whose value is ignored, instead
    // of throwing out of the destructor.
    std::filesystem::remove_all(path, ec);
  }
};

// Paths are derived from root at each call, so root must be set before Install.
struct Device {
  std::filesystem::path root;
  std::filesystem::path storage() const { return root / "sfs"; }
  std::filesystem::path signing_key() const { return root / "platform" / "token_signing_key.pem"; }

  // Installs every service; false if the signing key could not be made.
  bool Install() {
    // The services go in first; token signing comes last because its result, which depends on the
    // key file under root, is the result of Install.
    host::install_storage({storage()});
    host::install_device_info({});
    host::install_rtic();
    host::install_fuses();
    host::install_config_props();
    host::TokenSigningConfig tss;
    tss.key_file = signing_key();
    return host::install_token_signing(tss);
  }
  void Uninstall() {
    host::uninstall_storage();
    host::services().clear();
  }
};

// Wraps memory as one call argument. The same VaelBuf serves inputs and outputs, hence the
// const_cast; the counts word of the call says which is which. Nothing is copied, so the memory
// must outlive the call.
inline VaelArg Buf(const void *p, uint64_t n) {
  VaelArg a{};
  a.b = VaelBuf{const_cast<void *>(p), n};
  return a;
}

// One token object of a rich-OS client.
class Client {
 public:
  explicit Client(uint64_t time_ms = 1700000000123ull) {
    host::RichOsClient c;
    c.time_ms = time_ms;
    // The credentials stay in a member because the opened token is given their invoke and context;
    // the destructor body releases the token before this member is destroyed.
    creds_ = std::make_unique<host::Credentials>(host::RichOsClientCredentials(c));
    if (tz_module_open(LUMIO_SERVICE_ID, creds_->object().invoke, creds_->object().context,
                       &obj_) != 0)
      throw std::runtime_error("open");
  }
  ~Client() {
    // Finish runs whatever state the token is in and its status is dropped. The release has to be
    // last, since both calls go through obj_.context.
    Finish();
    obj_.invoke(obj_.context, VAEL_OP_RELEASE, nullptr, 0);
  }
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  // Gives direct access to the token's state; the reference must not be used after this Client is
  // gone.
  SvcCtx &ctx() { return static_cast<TokenObject *>(obj_.context)->ctx; }

  // Inputs come first in args, then outputs, and counts must describe exactly that split:
  // VaelCounts(2, 0) for two inputs, VaelCounts(1, 1) for one of each.
  int32_t Invoke(uint32_t op, std::vector<VaelArg> args, uint32_t counts) {
    return CLumioTokenApp_invoke(obj_.context, op, args.empty() ? nullptr : args.data(), counts);
  }

  int32_t Start(uint64_t options, uint32_t keyId, const Bytes &bundle) {
    // The first input is 12 bytes, little-endian: options in bytes 0 to 7, keyId in 8 to 11. A
    // keyId of 0x0102 gives in[8] = 02 and in[9] = 01.
    Bytes in(12);
    for (int i = 0; i < 8; i++)
      in[static_cast<size_t>(i)] = static_cast<uint8_t>(options >> (8 * i));
    for (int i = 0; i < 4; i++)
      in[static_cast<size_t>(8 + i)] = static_cast<uint8_t>(keyId >> (8 * i));
    return Invoke(LUMIO_OP_START, {Buf(in.data(), in.size()), Buf(bundle.data(), bundle.size())},
                  VaelCounts(2, 0));
  }

  // A text item of group 1.
  int32_t AddText(const std::string &label, const std::string &value) {
    Bytes d(24, 0);
    d[0] = 1;  // text
    d[4] = 1;  // group 1
    std::string l = label;
    // The label is sent with its terminating NUL (size + 1), the value without one.
    return Invoke(
        LUMIO_OP_ADD_DATA_ITEM,
        {Buf(d.data(), d.size()), Buf(l.c_str(), l.size() + 1), Buf(value.data(), value.size())},
        VaelCounts(3, 0));
  }

  int32_t GetSize(uint64_t *size) {
    *size = 0;
    return Invoke(LUMIO_OP_GET_SIZE, {Buf(size, sizeof *size)}, VaelCounts(0, 1));
  }

  int32_t GetBytes(Bytes *out) {
    uint64_t size = 0;
    int32_t r = GetSize(&size);
    if (r != 0) return r;
    out->assign(size, 0);
    uint64_t offset = 0;
    // The arguments stay in a local array instead of going through Invoke: the call updates
    // args[1].b.size, and Invoke's by-value vector would lose it.
    VaelArg args[2];
    args[0] = Buf(&offset, sizeof offset);
    args[1] = Buf(out->data(), out->size());
    r = CLumioTokenApp_invoke(obj_.context, LUMIO_OP_GET_BYTES, args, VaelCounts(1, 1));
    // Trims the measured buffer to the length actually returned.
    if (r == 0) out->resize(args[1].b.size);
    return r;
  }

  // GetBytes alone: from offset into cap bytes at buf.
  int32_t ReadBytes(uint64_t offset, uint8_t *buf, uint64_t cap) {
    return Invoke(LUMIO_OP_GET_BYTES, {Buf(&offset, sizeof offset), Buf(buf, cap)},
                  VaelCounts(1, 1));
  }

  int32_t Finish() { return Invoke(LUMIO_OP_FINISH, {}, 0); }

 private:
  std::unique_ptr<host::Credentials> creds_;
  VaelObject obj_{nullptr, nullptr};
};

}  // namespace cmsdev
