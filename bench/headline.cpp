/*
 * Keeps the rows that other source files add at static initialisation in one ordered list, and
 * formats named ratios as JSON objects.
 */
#include "bench/headline.h"

#include <cstdio>

namespace bench {

namespace {
// Built on first use, so a static initialiser can add a row whatever order the files are
// initialised in.
std::vector<AddedHeadline> &Rows() {
  static std::vector<AddedHeadline> rows;
  return rows;
}
}  // namespace

bool AddHeadline(const std::string &key, HeadlineRow row) {
  for (const AddedHeadline &a : Rows())
    if (a.key == key) return false;
  Rows().push_back(AddedHeadline{key, std::move(row)});
  return true;
}

const std::vector<AddedHeadline> &AddedHeadlines() {
  return Rows();
}

std::string JsonRatios(const std::vector<std::pair<std::string, double>> &figures) {
  std::string out = "{";
  for (const auto &[key, value] : figures) {
    if (out.size() > 1) out += ", ";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", value);
    out += "\"" + key + "\": " + buf;
  }
  return out + "}";
}

}  // namespace bench
