// A client of the attestation-token service, speaking the object-invocation
// ABI as a rich-OS app or another TA does: open service 78 with the caller's
// credentials object, then call operations 0-5 on the token object with real
// argument arrays and counts words. Nothing here reaches into the TA.
#pragma once
#include <stdint.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/invoke.h"

namespace lumio {

constexpr uint32_t kServiceId = 78;

enum class ItemType : uint32_t {
  Int = 0,
  Text = 1,
  Bytes = 2,
  RawCbor = 3,
  LabelledRawCbor = 4,
  OpenMap = 5,
  CloseMap = 6,
  OpenArray = 7,
  CloseArray = 8,
};

struct ItemDescriptor {
  ItemType type = ItemType::Int;
  uint32_t group = 1;
  int64_t value = 0;   // Int items
  uint32_t count = 0;  // RawCbor: how many CBOR items the data holds
};

// The 24 little-endian bytes AddDataItem takes.
std::vector<uint8_t> EncodeDescriptor(const ItemDescriptor &d);

// Loads the TA once per process (tz_app_init), as the TEE OS runtime does.
void LoadTA();

// One token object. Movable, not copyable; releases its reference when destroyed.
class TokenObject {
 public:
  TokenObject() = default;
  TokenObject(TokenObject &&other) noexcept;
  TokenObject &operator=(TokenObject &&other) noexcept;
  TokenObject(const TokenObject &) = delete;
  TokenObject &operator=(const TokenObject &) = delete;
  ~TokenObject();

  // Opens service_id with the caller's credentials object; 0 on success.
  static int32_t Open(VaelObject credentials, TokenObject *out, uint32_t service_id = kServiceId);

  int32_t Start(uint64_t options, uint32_t signing_key_id, std::span<const uint8_t> bundle);
  // An empty label sends an empty label buffer (no label); otherwise the label
  // goes out NUL-terminated.
  int32_t AddDataItem(const ItemDescriptor &d, std::string_view label,
                      std::span<const uint8_t> data);
  // The raw form: descriptor and label buffers exactly as given.
  int32_t AddDataItemRaw(std::span<const uint8_t> descriptor, std::span<const uint8_t> label,
                         std::span<const uint8_t> data);
  int32_t GetSize(uint64_t *size);
  int32_t GetBytes(uint64_t offset, std::span<uint8_t> out, uint64_t *copied);
  int32_t Finish();
  int32_t SetTime(uint64_t value);
  int32_t Retain();
  int32_t Release();

  // GetSize, then GetBytes in chunks of `chunk` bytes until the token is read.
  int32_t ReadToken(std::vector<uint8_t> *token, size_t chunk = 4096);

  // Any operation with any arguments, for tests of the dispatch table.
  int32_t Invoke(uint32_t op, VaelArg *args, uint32_t counts);
  VaelObject object() const { return obj_; }

 private:
  VaelObject obj_{nullptr, nullptr};
};

// ---- One whole token, as a client makes it --------------------------------

struct ClientItem {
  ItemDescriptor descriptor;
  std::string label;  // empty: no label
  std::vector<uint8_t> data;
};

struct TokenRequest {
  uint64_t options = 0;
  uint32_t signing_key_id = 0;
  std::vector<uint8_t> bundle;  // recipient certificate bundle, PEM or DER
  std::vector<ClientItem> items;
  // Operation 5 before Start: a TA caller's way to give the TA a trusted time.
  bool set_time_first = false;
};

enum class TokenStep { kOpen, kSetTime, kStart, kAddDataItem, kGetSize, kGetBytes };
const char *TokenStepName(TokenStep step);

struct TokenOutcome {
  int32_t result = 0;                 // 0, or the first failing operation's result
  TokenStep step = TokenStep::kOpen;  // that operation
  size_t item = 0;                    // kAddDataItem: index of the refused item
  std::vector<uint8_t> token;         // the whole token on success, empty otherwise
};

// Opens a token object with the caller's credentials, runs Start, one
// AddDataItem per item, GetSize and GetBytes, then Finish and release
// whatever happened.
TokenOutcome IssueToken(VaelObject credentials, const TokenRequest &request);

}  // namespace lumio
