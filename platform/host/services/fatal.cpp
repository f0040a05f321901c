#include "platform/fatal.h"

#include <cstdio>
#include <cstdlib>

extern "C" [[noreturn]] void vael_err_fatal(const char *reason) {
  std::fprintf(stderr, "vael_err_fatal: %s\n", reason ? reason : "(no reason)");
  std::abort();
}
