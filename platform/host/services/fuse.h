// Emulated fuse rows for vael_fuse_read.
#pragma once
#include <stdint.h>

#include <map>
#include <vector>

namespace host {

struct FuseRow {
  uint64_t value = 0;   // bits 0..31 come back as the first word, 32..63 as the second
  int result = 0;       // non-zero: the call itself fails with this
  uint32_t status = 0;  // non-zero: the call succeeds but reports a bad read
};

struct FuseConfig {
  std::map<uint32_t, FuseRow> rows;  // by row address; other addresses fail the call
};

// Sets the fuse map and clears the read log. A fault on "vael_fuse_read"
// fails one call with a non-zero result.
void install_fuses(FuseConfig cfg = {});
FuseConfig &fuse_config();
// Addresses read since install_fuses, in order.
const std::vector<uint32_t> &fuse_reads();

}  // namespace host
