// The TEE platform services, as the TA calls them. The TA core calls nothing
// else: every allocation, log line, clock read and crypto operation goes
// through these declarations.
#pragma once

#include "shell/platform/aead.h"
#include "shell/platform/cipher.h"
#include "shell/platform/config.h"
#include "shell/platform/ecc.h"
#include "shell/platform/fatal.h"
#include "shell/platform/fuse.h"
#include "shell/platform/hash.h"
#include "shell/platform/invoke.h"
#include "shell/platform/listener.h"
#include "shell/platform/log.h"
#include "shell/platform/memory.h"
#include "shell/platform/random.h"
#include "shell/platform/rsa.h"
#include "shell/platform/secure_channel.h"
#include "shell/platform/services.h"
#include "shell/platform/storage.h"
#include "shell/platform/time.h"
