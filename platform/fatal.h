#pragma once

extern "C" {
// Stops the TA for good; called when the stack guard is found damaged.
[[noreturn]] void vael_err_fatal(const char *reason);
}
