#include "platform/host/peers/config_props.h"

#include <cstring>

#include "platform/config.h"
#include "platform/host/control/control.h"
#include "platform/host/peers/cbor_build.h"

namespace host {
namespace {
ConfigProps g_config;
std::vector<ConfigPropCall> g_calls;

void put_u32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

void install_config_props(ConfigProps cfg) {
  g_config = std::move(cfg);
  g_calls.clear();
}
ConfigProps &config_props() {
  return g_config;
}
const std::vector<ConfigPropCall> &config_prop_calls() {
  return g_calls;
}

std::vector<uint8_t> cbor_text_array(const std::vector<std::string> &names) {
  std::vector<uint8_t> out;
  cbor_array(out, names.size());
  for (const auto &n : names) cbor_text(out, n);
  return out;
}

}  // namespace host

extern "C" int vael_cfg_getpropval(const char *name, uint32_t selector, uint32_t flags,
                                   void *buffer, uint32_t size, uint32_t *written) {
  constexpr int kReadFailed = -1;
  constexpr int kNoSuchProperty = -2;
  constexpr int kTooSmall = -3;
  if (host::faults().should_fail("vael_cfg_getpropval")) return kReadFailed;
  if (name == nullptr || buffer == nullptr || written == nullptr) return kReadFailed;
  host::g_calls.push_back({name, selector, flags, size});
  *written = 0;
  auto it = host::g_config.props.find(name);
  if (it == host::g_config.props.end()) return kNoSuchProperty;
  const host::ConfigProperty &p = it->second;
  if (p.result != 0) return p.result;
  if (p.data.size() > size || size - p.data.size() < VAEL_CFG_HEADER_SIZE) return kTooSmall;
  auto *out = static_cast<uint8_t *>(buffer);
  host::put_u32(out + VAEL_CFG_TYPE_OFFSET, p.type);
  host::put_u32(out + VAEL_CFG_LENGTH_OFFSET,
                p.header_length ? *p.header_length : static_cast<uint32_t>(p.data.size()));
  if (!p.data.empty()) std::memcpy(out + VAEL_CFG_HEADER_SIZE, p.data.data(), p.data.size());
  *written = static_cast<uint32_t>(VAEL_CFG_HEADER_SIZE + p.data.size());
  return 0;
}
