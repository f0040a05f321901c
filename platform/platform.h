// The TEE platform services, as the TA calls them. The TA core calls nothing
// else: every allocation, log line, clock read and crypto operation goes
// through these declarations.
#pragma once

#include "platform/aead.h"
#include "platform/cipher.h"
#include "platform/config.h"
#include "platform/ecc.h"
#include "platform/fatal.h"
#include "platform/fuse.h"
#include "platform/hash.h"
#include "platform/invoke.h"
#include "platform/listener.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/random.h"
#include "platform/rsa.h"
#include "platform/secure_channel.h"
#include "platform/services.h"
#include "platform/storage.h"
#include "platform/time.h"
