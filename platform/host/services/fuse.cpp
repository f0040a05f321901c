#include "platform/host/services/fuse.h"

#include "platform/fuse.h"
#include "platform/host/control/control.h"

namespace host {
namespace {
FuseConfig g_config;
std::vector<uint32_t> g_reads;
}  // namespace

void install_fuses(FuseConfig cfg) {
  g_config = std::move(cfg);
  g_reads.clear();
}
FuseConfig &fuse_config() {
  return g_config;
}
const std::vector<uint32_t> &fuse_reads() {
  return g_reads;
}

}  // namespace host

extern "C" int vael_fuse_read(uint32_t address, uint32_t, VaelFuseRow *row, uint32_t *status) {
  constexpr int kReadFailed = -1;
  constexpr int kNoSuchRow = -2;
  if (host::faults().should_fail("vael_fuse_read")) return kReadFailed;
  if (row == nullptr || status == nullptr) return kReadFailed;
  host::g_reads.push_back(address);
  auto it = host::g_config.rows.find(address);
  if (it == host::g_config.rows.end()) return kNoSuchRow;
  const host::FuseRow &r = it->second;
  if (r.result != 0) return r.result;
  *status = r.status;
  if (r.status != 0) return 0;
  row->lsb = static_cast<uint32_t>(r.value);
  row->msb = static_cast<uint32_t>(r.value >> 32);
  return 0;
}
