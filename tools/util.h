// Small helpers shared by the lumiotoken commands: bytes and hex, files,
// and the two kinds of failure a command ends with.
#pragma once
#include <stdint.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "verifier/bytes.h"

namespace lt {

// Exit statuses of every command.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // a token, verification or device failure
constexpr int kExitUsage = 2;    // the command line asked for something impossible

// A command-line mistake: the command stops with kExitUsage.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Anything else that stops a command: kExitFailure.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Hex digit pairs, upper or lower case; spaces and colons between pairs are
// allowed. False for anything else.
bool ParseHex(const std::string &text, Bytes *out);

// Size limits of the files the commands read (stated in --help): far above
// anything real, far below what would exhaust memory.
constexpr size_t kTokenFileLimit = 1u << 20;  // a TA token is below 80 KiB
constexpr size_t kKeyFileLimit = 64u << 10;   // a private or public key
constexpr size_t kCertFileLimit = 1u << 20;   // a certificate bundle
constexpr size_t kCborFileLimit = 1u << 20;   // `lumiotoken cbor`
constexpr size_t kItemFileLimit = 1u << 20;   // an item's @FILE value (the TA takes 64 KiB)
std::string LimitText(size_t limit);          // "1 MiB"

// A whole file of at most limit bytes; "-" reads standard input (files.cpp).
// What the user typed wrong (no such file, a directory, larger than limit:
// an endless input stops at limit + 1 bytes) is a UsageError; an I/O error
// is a Failure with the path and the system's reason.
Bytes ReadInput(const std::string &path, const char *what, size_t limit);
// Writes a whole file, whole or not at all (files.cpp): a temporary file in
// the target's directory, synced and renamed into place, so that on any
// failure the target stays as it was (absent, or the file it was) and the
// Failure carries the system's reason. "-" writes standard output.
void WriteOutput(const std::string &path, const Bytes &data);
// Flushes and closes standard output at the end of a command: false with
// *why (e.g. "No space left on device") when anything written to it was lost.
bool CloseStandardOutput(std::string *why);

// Unsigned integer in decimal or 0x-hexadecimal, the whole text.
bool ParseU64(const std::string &text, uint64_t *out);
// Signed integer in decimal or [-]0x-hexadecimal, the whole text.
bool ParseI64(const std::string &text, int64_t *out);

// Seconds since 1970 as "2026-12-22T14:33:20Z".
std::string IsoTime(int64_t seconds);

}  // namespace lt
