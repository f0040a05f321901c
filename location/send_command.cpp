/*
 * Passes one command to the listener and judges from the first word of the answer whether it was
 * handled: that word must echo the expected command id. Transport errors and a wrong id are both
 * failures, while a listener that is not up yet gets its own result. What follows the id in the
 * answer is left to the caller to check.
 */
#include <string.h>

#include "location/listener_message.h"
#include "location/tloc_log.h"
#include "location/tloc_result.h"
#include "platform/listener.h"

uint32_t TLOC_ReadU32LE(const uint8_t *data) {
  uint32_t status = 0;
  // Works from the last byte down so that data[0] ends up lowest: bytes 01 02 00 00 give 0x0201.
  // Reading single bytes also means data needs no alignment.
  for (uint32_t i = TLOC_STATUS_SIZE; i > 0; i--) status = (status << 8) | data[i - 1];
  return status;
}

uint32_t TLOC_SendCommand(const void *request, uint32_t requestLength, void *response,
                          uint32_t responseLength, uint32_t expectedCmdId) {
  TLOC_LOG_D(" Sending the request to the listener");
  if (request == nullptr || response == nullptr || requestLength < TLOC_MSG_HEADER_SIZE ||
      responseLength < TLOC_MSG_HEADER_SIZE) {
    TLOC_LOG_E(" A listener message needs room for its header");
    return TLOC_ERR_FAILURE;
  }
  if (vael_request_service(TLOC_LISTENER_ID, request, requestLength, response, responseLength) !=
      0) {
    TLOC_LOG_E(" Error in sending this command to the listener, vael_request_service failed.");
    return TLOC_ERR_FAILURE;
  }
  const uint32_t received = TLOC_ReadU32LE(static_cast<const uint8_t *>(response));
  // Must come before the comparison with expectedCmdId, which would otherwise report a listener
  // that is still starting as a plain failure.
  if (received == TLOC_NOT_VALID_CMD) {
    TLOC_LOG_E(" TLOCD is not ready yet. Received command ID - TLOC_NOT_VALID_CMD");
    return TLOC_ERR_NOT_READY;
  }
  if (received != expectedCmdId) {
    TLOC_LOG_E(
        " The Listener did not handle this command successfully. Received cmdID %d instead of %d",
        static_cast<int>(received), static_cast<int>(expectedCmdId));
    return TLOC_ERR_FAILURE;
  }
  TLOC_LOG_D(" The Command was send to the listener successfully");
  return TLOC_OK;
}
