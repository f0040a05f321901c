// Runs a function on a stack exactly as large as the TA's, to prove the TA fits it.
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/host/control/control.h"

namespace host {

namespace {
constexpr uint8_t kPaint = 0xA5;
const std::function<void()> *g_fn = nullptr;
ucontext_t g_caller, g_callee;

void trampoline() {
  (*g_fn)();
  swapcontext(&g_callee, &g_caller);
}
}  // namespace

size_t run_on_ta_stack(const std::function<void()> &fn, size_t stack_size) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t usable = (stack_size + page - 1) / page * page;
  const size_t total = usable + page;  // guard page below
  auto *base = static_cast<uint8_t *>(
      ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (base == MAP_FAILED) std::abort();
  ::mprotect(base, page, PROT_NONE);
  uint8_t *top = base + total;
  uint8_t *stack = top - stack_size;  // exactly stack_size bytes below the top
  std::memset(base + page, kPaint, usable);

  g_fn = &fn;
  getcontext(&g_callee);
  g_callee.uc_stack.ss_sp = stack;
  g_callee.uc_stack.ss_size = stack_size;
  g_callee.uc_link = nullptr;
  makecontext(&g_callee, trampoline, 0);
  swapcontext(&g_caller, &g_callee);
  g_fn = nullptr;

  size_t untouched = 0;
  for (uint8_t *p = base + page; p < top && *p == kPaint; p++) untouched++;
  ::munmap(base, total);
  size_t used = usable - untouched;
  return used;
}

void reset_all() {
  faults().reset();
  logs().clear();
  logs().set_capture(true);
  logs().set_debug(true);
  clock().use_real();
  rng().use_real();
  heap().set_cap(kTaHeapSize);
  heap().reset_peak();
  heap().unwatch_all();
  heap().record_requests(false);
}

}  // namespace host
