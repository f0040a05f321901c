// The image's own runtime pieces (base/freestanding.cpp): the memory and
// string helpers the compiler calls, and the stack guard.
#pragma once

extern "C" {
// Sets the image's stack guard from the platform's random source. Only the
// image defines it; elsewhere the C library keeps its own guard and this
// weak reference stays null.
void lumiot_seed_stack_guard(void) __attribute__((weak));
}
