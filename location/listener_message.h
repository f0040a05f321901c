// Messages to and from the location listener of the rich OS, and the one
// exchange every command makes with it. Header fields are little-endian.
#pragma once
#include <stddef.h>
#include <stdint.h>

constexpr uint32_t TLOC_LISTENER_ID = 0x5000;

// Command IDs. In a response, the command the listener handled;
// TLOC_NOT_VALID_CMD means the listener is not ready.
constexpr uint32_t TLOC_NOT_VALID_CMD = 0;
constexpr uint32_t TLOC_CMD_WARM_UP = 1;
constexpr uint32_t TLOC_CMD_GET_AVAILABLE_LOCATION = 2;
constexpr uint32_t TLOC_CMD_GET_TRUSTED_LOCATION = 3;

constexpr size_t TLOC_MSG_BUFFER_SIZE = 1024;
constexpr size_t TLOC_WARM_UP_BUFFER_SIZE = 100;
constexpr uint32_t TLOC_STATUS_SIZE = 4;  // the status word that opens every response's content

// Get-location request and response (1032 bytes).
struct TLocMessage {
  uint32_t cmdId;
  uint32_t msgBufferSize;  // bytes used in msgBuffer
  uint8_t msgBuffer[TLOC_MSG_BUFFER_SIZE];
};

// Warm-up request and response (108 bytes).
struct TLocWarmUpMessage {
  uint32_t cmdId;
  uint32_t msgBufferSize;
  uint8_t msgBuffer[TLOC_WARM_UP_BUFFER_SIZE];
};

constexpr size_t TLOC_MSG_HEADER_SIZE = 8;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "message headers are little-endian as laid out");
static_assert(sizeof(TLocMessage) == 1032 &&
                  offsetof(TLocMessage, msgBuffer) == TLOC_MSG_HEADER_SIZE,
              "get-location message layout");
static_assert(sizeof(TLocWarmUpMessage) == 108 &&
                  offsetof(TLocWarmUpMessage, msgBuffer) == TLOC_MSG_HEADER_SIZE,
              "warm-up message layout");

// Sends request to the listener and checks which command the response
// answers. TLOC_OK; TLOC_ERR_NOT_READY for TLOC_NOT_VALID_CMD; TLOC_ERR_FAILURE
// when the request could not be delivered, another command was answered, or
// either message is too short to carry a header.
uint32_t TLOC_SendCommand(const void *request, uint32_t requestLength, void *response,
                          uint32_t responseLength, uint32_t expectedCmdId);

// The little-endian u32 at data: a header field or the status word.
uint32_t TLOC_ReadU32LE(const uint8_t *data);
