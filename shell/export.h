#pragma once
// The image hides every symbol but the entry points and the TA properties.
#define LT_EXPORT extern "C" __attribute__((visibility("default")))
