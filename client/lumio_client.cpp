#include "client/lumio_client.h"

#include <mutex>
#include <utility>

#include "shell/entry.h"

namespace lumio {

namespace {

// Emits the low n bytes, lowest first, whatever the host's byte order: 0x1234 with n = 4 gives 34
// 12 00 00. A shift by 64 is undefined, so n must not exceed 8.
void put_le(std::vector<uint8_t> &v, uint64_t x, int n) {
  for (int i = 0; i < n; i++) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// Stores only pointer and length, so the memory must outlive the call. GetSize and GetBytes also
// use it for buffers the callee writes, despite the const parameter.
VaelArg in_buf(const void *p, size_t n) {
  VaelArg a{};
  a.b = VaelBuf{const_cast<void *>(p), n};
  return a;
}

}  // namespace

std::vector<uint8_t> EncodeDescriptor(const ItemDescriptor &d) {
  constexpr size_t kDescriptorLen = 4 + 4 + 8 + 4 + 4;
  std::vector<uint8_t> v;
  v.reserve(kDescriptorLen);  // one allocation, not one per doubling
  // Layout: type at offset 0, group at 4, value at 8, count at 16 and four zero bytes at 20, which
  // makes 24.
  put_le(v, static_cast<uint32_t>(d.type), 4);
  put_le(v, d.group, 4);
  put_le(v, static_cast<uint64_t>(d.value), 8);
  put_le(v, d.count, 4);
  put_le(v, 0, 4);
  return v;
}

void LoadTA() {
  // Threads that arrive during the first initialisation wait for it to finish, and later calls
  // skip it.
  static std::once_flag once;
  std::call_once(once, [] { tz_app_init(); });
}

TokenObject::TokenObject(TokenObject &&other) noexcept : obj_(std::exchange(other.obj_, {})) {}

TokenObject &TokenObject::operator=(TokenObject &&other) noexcept {
  // Without this test a self-move would release the object and leave the handle empty.
  if (this != &other) {
    Release();
    obj_ = std::exchange(other.obj_, {});
  }
  return *this;
}

TokenObject::~TokenObject() {
  Release();
}

int32_t TokenObject::Open(VaelObject credentials, TokenObject *out, uint32_t service_id) {
  LoadTA();
  // An object already held is given up first, so a failed open leaves the handle empty, not stale.
  out->Release();
  VaelObject o{nullptr, nullptr};
  int32_t r = tz_module_open(service_id, credentials.invoke, credentials.context, &o);
  if (r == 0) out->obj_ = o;
  return r;
}

int32_t TokenObject::Invoke(uint32_t op, VaelArg *args, uint32_t counts) {
  if (obj_.invoke == nullptr) return -1;
  return obj_.invoke(obj_.context, op, args, counts);
}

int32_t TokenObject::Start(uint64_t options, uint32_t signing_key_id,
                           std::span<const uint8_t> bundle) {
  std::vector<uint8_t> in;
  in.reserve(8 + 4);
  put_le(in, options, 8);
  put_le(in, signing_key_id, 4);
  VaelArg args[2] = {in_buf(in.data(), in.size()), in_buf(bundle.data(), bundle.size())};
  return Invoke(0, args, VaelCounts(2, 0));
}

int32_t TokenObject::AddDataItemRaw(std::span<const uint8_t> descriptor,
                                    std::span<const uint8_t> label, std::span<const uint8_t> data) {
  VaelArg args[3] = {in_buf(descriptor.data(), descriptor.size()),
                     in_buf(label.data(), label.size()), in_buf(data.data(), data.size())};
  return Invoke(1, args, VaelCounts(3, 0));
}

int32_t TokenObject::AddDataItem(const ItemDescriptor &d, std::string_view label,
                                 std::span<const uint8_t> data) {
  std::vector<uint8_t> desc = EncodeDescriptor(d);
  std::vector<uint8_t> lab;
  // An empty label is sent as zero bytes, without a lone NUL; "Time" is sent as 5 bytes.
  if (!label.empty()) {
    lab.reserve(label.size() + 1);  // with its NUL: one allocation
    lab.assign(label.begin(), label.end());
    lab.push_back(0);
  }
  return AddDataItemRaw(desc, lab, data);
}

int32_t TokenObject::GetSize(uint64_t *size) {
  uint8_t out[8] = {};
  VaelArg args[1] = {in_buf(out, sizeof out)};
  int32_t r = Invoke(2, args, VaelCounts(0, 1));
  uint64_t v = 0;
  // Starts from the most significant byte, out[7]: the bytes 00 02 followed by six zeros give 512.
  for (int i = 7; i >= 0; i--) v = (v << 8) | out[i];
  *size = v;
  return r;
}

int32_t TokenObject::GetBytes(uint64_t offset, std::span<uint8_t> out, uint64_t *copied) {
  std::vector<uint8_t> in;
  in.reserve(8);
  put_le(in, offset, 8);
  VaelArg args[2] = {in_buf(in.data(), in.size()), in_buf(out.data(), out.size())};
  // The size field carries the capacity in and the count out. Check the result before using
  // *copied: on an empty handle no call is made and it equals out.size().
  int32_t r = Invoke(3, args, VaelCounts(1, 1));
  *copied = args[1].b.size;
  return r;
}

int32_t TokenObject::Finish() {
  return Invoke(4, nullptr, 0);
}

int32_t TokenObject::SetTime(uint64_t value) {
  std::vector<uint8_t> in;
  in.reserve(8);
  put_le(in, value, 8);
  VaelArg args[1] = {in_buf(in.data(), in.size())};
  return Invoke(5, args, VaelCounts(1, 0));
}

int32_t TokenObject::Retain() {
  return Invoke(VAEL_OP_RETAIN, nullptr, 0);
}

int32_t TokenObject::Release() {
  if (obj_.invoke == nullptr) return 0;
  int32_t r = Invoke(VAEL_OP_RELEASE, nullptr, 0);
  // Emptied whatever the result, so a second Release, such as the destructor's, returns 0 without
  // a call.
  obj_ = {nullptr, nullptr};
  return r;
}

int32_t TokenObject::ReadToken(std::vector<uint8_t> *token, size_t chunk) {
  uint64_t size = 0;
  int32_t r = GetSize(&size);
  if (r != 0) return r;
  token->assign(size, 0);
  uint64_t offset = 0;
  while (offset < size) {
    // A token of 2500 bytes with a chunk of 1024 is requested as 1024, 1024 and 452 bytes if each
    // request is filled; a shorter answer only moves offset less far.
    uint64_t want = std::min<uint64_t>(chunk, size - offset);
    uint64_t got = 0;
    r = GetBytes(offset, std::span<uint8_t>(token->data() + offset, want), &got);
    if (r != 0) return r;
    if (got == 0) return -1;  // the TA stopped handing out bytes before the end
    offset += got;
  }
  return 0;
}

const char *TokenStepName(TokenStep step) {
  switch (step) {
    case TokenStep::kOpen:
      return "open";
    case TokenStep::kSetTime:
      return "GetClientInfo_AND_SetTime";
    case TokenStep::kStart:
      return "Start";
    case TokenStep::kAddDataItem:
      return "AddDataItem";
    case TokenStep::kGetSize:
      return "GetSize";
    case TokenStep::kGetBytes:
      return "GetBytes";
  }
  return "?";
}

TokenOutcome IssueToken(VaelObject credentials, const TokenRequest &request) {
  TokenOutcome out;
  TokenObject obj;
  // Returns true on failure and then also drops any partly fetched token. Successes are recorded
  // too, so a complete run ends with result 0.
  auto failed = [&](TokenStep step, int32_t r) {
    out.step = step;
    out.result = r;
    if (r != 0) out.token.clear();
    return r != 0;
  };
  if (failed(TokenStep::kOpen, TokenObject::Open(credentials, &obj))) return out;
  if (request.set_time_first && failed(TokenStep::kSetTime, obj.SetTime(0))) {
    obj.Finish();
    return out;
  }
  if (!failed(TokenStep::kStart,
              obj.Start(request.options, request.signing_key_id, request.bundle))) {
    bool ok = true;
    for (size_t i = 0; ok && i < request.items.size(); i++) {
      const ClientItem &it = request.items[i];
      // Set before the call, so that after a failure it names the item that was refused.
      out.item = i;
      ok = !failed(TokenStep::kAddDataItem, obj.AddDataItem(it.descriptor, it.label, it.data));
    }
    uint64_t size = 0;
    if (ok && !failed(TokenStep::kGetSize, obj.GetSize(&size))) {
      out.token.assign(size, 0);
      uint64_t offset = 0;
      while (offset < size) {
        uint64_t got = 0;
        std::span<uint8_t> rest(out.token.data() + offset, size - offset);
        int32_t r = obj.GetBytes(offset, rest, &got);
        if (r == 0 && got == 0) r = -1;  // the TA stopped handing out bytes before the end
        if (failed(TokenStep::kGetBytes, r)) break;
        offset += got;
      }
    }
  }
  // Also reached when the start, an item or a read failed. The result of Finish is not recorded,
  // and obj's destructor then releases the object.
  obj.Finish();
  return out;
}

}  // namespace lumio
