// Warm-up: asks the listener to start its location engine ahead of a fix.
#include <string.h>

#include "location/listener_message.h"
#include "location/tloc_commands.h"
#include "location/tloc_log.h"
#include "location/tloc_result.h"

// One zeroed request goes out and one response comes back. A failed send returns its own code, a
// wrong payload size returns TLOC_ERR_FAILURE, and only a payload of the right size is read as a
// status and mapped by TLOC_StatusResult.
uint32_t TLOC_WarmUp() {
  TLOC_LOG_D(" 'Warm Up' command received");
  TLocWarmUpMessage request;
  TLocWarmUpMessage response;
  // Zeroing both structs leaves every request byte besides cmdId as zero.
  memset(&request, 0, sizeof request);
  memset(&response, 0, sizeof response);
  request.cmdId = TLOC_CMD_WARM_UP;
  const uint32_t sent =
      TLOC_SendCommand(&request, sizeof request, &response, sizeof response, TLOC_CMD_WARM_UP);
  if (sent != TLOC_OK) return sent;
  if (response.msgBufferSize != TLOC_STATUS_SIZE) {
    TLOC_LOG_E(" Response size is incorrect. Received size is %u", response.msgBufferSize);
    return TLOC_ERR_FAILURE;
  }
  const uint32_t status = TLOC_ReadU32LE(response.msgBuffer);
  TLOC_LOG_D(" Warm-Up response status is %d", static_cast<int>(status));
  return TLOC_StatusResult(status);
}
