// The TA's allocations failed one at a time, for the loops that show every
// allocation of an operation can fail cleanly:
//
//   for (lt_test::AllocationFailures f;;) {
//     SCOPED_TRACE(f.Arm());        // the 1st allocation fails, then the 2nd, ...
//     rc = Operation();
//     if (!f.Hit()) { ...no allocation left to fail: rc must be success...; break; }
//     ...check what the failure left behind...
//   }
// Header-only and free of OpenSSL.
#pragma once
#include <stdint.h>

#include "platform/host/control/control.h"

namespace lt_test {

class AllocationFailures {
 public:
  // Clears every fault point and arms the next allocation to fail; its number.
  uint32_t Arm() {
    host::faults().reset();
    host::faults().fail_alloc_after(++nth_);
    return nth_;
  }
  // Whether the run since Arm() reached the armed allocation; clears the fault points.
  bool Hit() {
    const bool hit = host::faults().calls("vael_malloc") >= nth_;
    host::faults().reset();
    return hit;
  }
  uint32_t nth() const { return nth_; }

 private:
  uint32_t nth_ = 0;
};

}  // namespace lt_test
