#include "tools/util.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>

#include "platform/host/device/device.h"

namespace lt {

namespace {
int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool ParseHex(const std::string &text, Bytes *out) {
  Bytes b;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == ':') {
      i++;
      continue;
    }
    if (i + 1 >= text.size()) return false;
    int hi = Digit(text[i]), lo = Digit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    b.push_back(static_cast<uint8_t>(hi << 4 | lo));
    i += 2;
  }
  *out = std::move(b);
  return true;
}

std::string LimitText(size_t limit) {
  if (limit % (1u << 20) == 0) return std::to_string(limit >> 20) + " MiB";
  if (limit % (1u << 10) == 0) return std::to_string(limit >> 10) + " KiB";
  return std::to_string(limit) + " bytes";
}

namespace {

// Reads at most limit + 1 bytes, so that a larger input is noticed without
// being held. False with errno set when a read fails.
bool ReadBounded(int fd, size_t limit, Bytes *out) {
  constexpr size_t kChunk = 64u << 10;
  out->clear();
  while (out->size() <= limit) {
    const size_t want = std::min(kChunk, limit + 1 - out->size());
    const size_t have = out->size();
    out->resize(have + want);
    const ssize_t n = ::read(fd, out->data() + have, want);
    if (n < 0 && errno == EINTR) {
      out->resize(have);
      continue;
    }
    if (n < 0) return false;
    out->resize(have + static_cast<size_t>(n));
    if (n == 0) break;
  }
  return true;
}

}  // namespace

Bytes ReadInput(const std::string &path, const char *what, size_t limit) {
  Bytes b;
  const std::string name = path == "-" ? "from standard input" : path;
  if (path == "-") {
    if (!ReadBounded(STDIN_FILENO, limit, &b))
      throw UsageError(std::string("cannot read the ") + what + " " + name + ": " +
                       std::strerror(errno));
  } else {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      throw UsageError(std::string("cannot read the ") + what + " " + path + ": " +
                       std::strerror(errno));
    const bool ok = ReadBounded(fd, limit, &b);
    const int err = errno;
    ::close(fd);
    if (!ok)
      throw UsageError(std::string("cannot read the ") + what + " " + path + ": " +
                       std::strerror(err));
  }
  if (b.size() > limit)
    throw UsageError(std::string("the ") + what + " " + name + " is larger than " +
                     LimitText(limit) + ", the most this command reads");
  return b;
}

void WriteOutput(const std::string &path, const Bytes &data) {
  if (path == "-") {
    std::cout.write(reinterpret_cast<const char *>(data.data()),
                    static_cast<std::streamsize>(data.size()));
    std::cout.flush();
    if (!std::cout) throw Failure("cannot write to standard output");
    return;
  }
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw Failure("cannot create " + path);
  f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
  f.close();
  if (!f) throw Failure("cannot write " + path);
}

bool CloseStandardOutput(std::string *why) {
  std::cout.flush();
  const bool streamOk = !std::cout.fail();
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  int err = errno;
  const bool closed = std::fclose(stdout) == 0;
  if (err == 0 && !closed) err = errno;
  if (streamOk && flushed && closed) return true;
  *why = err != 0 ? std::strerror(err) : "the write failed";
  return false;
}

bool ParseU64(const std::string &s, uint64_t *out) {
  return host::ParseUnsignedText(s, out);
}

bool ParseI64(const std::string &s, int64_t *out) {
  const bool neg = !s.empty() && s[0] == '-';
  uint64_t mag = 0;
  if (!ParseU64(neg ? s.substr(1) : s, &mag)) return false;
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (mag > limit) return false;
  *out = neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
  return true;
}

std::string IsoTime(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  if (gmtime_r(&t, &tm) == nullptr) return "?";
  char buf[64];
  strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace lt
