// The token object: a reference-counted record holding one token context,
// called through object invocation.
#pragma once
#include <stdint.h>

#include "context/svc_ctx.h"
#include "platform/invoke.h"
#include "shell/export.h"

// Operations of the token object (the low 16 bits of op).
constexpr uint32_t LUMIO_OP_START = 0;
constexpr uint32_t LUMIO_OP_ADD_DATA_ITEM = 1;
constexpr uint32_t LUMIO_OP_GET_SIZE = 2;
constexpr uint32_t LUMIO_OP_GET_BYTES = 3;
constexpr uint32_t LUMIO_OP_FINISH = 4;
constexpr uint32_t LUMIO_OP_GET_CLIENT_INFO_AND_SET_TIME = 5;

constexpr uint32_t LUMIO_START_INPUT_SIZE = 12;  // u64 options, u32 signing key ID
constexpr uint32_t LUMIO_TOKEN_OBJECT_SIZE = 704;

struct TokenObject {
  uint32_t refs;
  SvcCtx ctx;
};
static_assert(sizeof(TokenObject) == LUMIO_TOKEN_OBJECT_SIZE,
              "the token object record is 704 bytes");

// Creates a token object for the caller whose credentials object is given; 0 or 10.
uint32_t CLumioTokenApp_open(VaelInvokeFn credInvoke, void *credContext, VaelObject *out);
LT_EXPORT int32_t CLumioTokenApp_invoke(void *record, uint32_t op, VaelArg *args, uint32_t counts);
