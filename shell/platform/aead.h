#pragma once
#include <stddef.h>
#include <stdint.h>

#include "shell/platform/invoke.h"
