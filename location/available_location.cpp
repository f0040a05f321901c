// Get-available-location: the listener's own last position, sent in the clear
// as a position record after the status word.
#include <string.h>

#include "location/listener_message.h"
#include "location/tloc_commands.h"
#include "location/tloc_log.h"
#include "location/tloc_result.h"

namespace {

// The command's own buffers (static: see the trusted-location command).
TLocMessage s_request;
TLocMessage s_response;

constexpr uint32_t kAnswerSize = TLOC_STATUS_SIZE + sizeof(TLocPosition);  // 92

// The size is checked twice because an answer that reports an error may hold just the status word:
// 4 bytes with a nonzero status return that status's result, while 4 bytes with status 0 fail the
// exact check for 92.
uint32_t ReadAnswer(TLocPosition *position, uint32_t *quality) {
  const uint32_t size = s_response.msgBufferSize;
  if (size < TLOC_STATUS_SIZE) {
    TLOC_LOG_E(" Response size is incorrect. Received size is %u insteaad of %d", size,
               static_cast<int>(kAnswerSize));
    return TLOC_ERR_FAILURE;
  }
  const uint32_t status = TLOC_ReadU32LE(s_response.msgBuffer);
  if (status != 0) {
    TLOC_LOG_E(" Response status is not success");
    return TLOC_StatusResult(status);
  }
  if (size != kAnswerSize) {
    TLOC_LOG_E(" Response size is incorrect. Received size is %u insteaad of %d", size,
               static_cast<int>(kAnswerSize));
    return TLOC_ERR_FAILURE;
  }
  // The exact size match means 92 - 4 = 88 bytes follow the status word, filling the whole
  // position.
  memcpy(position, s_response.msgBuffer + TLOC_STATUS_SIZE, sizeof *position);
  // Must precede the report, so that the quality is derived from the normalized fields.
  TLOC_NormalizePosition(position);
  *quality = TLOC_PositionReport(position);
  return TLOC_OK;
}

}  // namespace

uint32_t TLOC_GetAvailableLocation(TLocPosition *position, uint32_t *quality) {
  TLOC_LOG_D(" ------- start handling Get Available Location request -------");
  if (position == nullptr || quality == nullptr) {
    TLOC_LOG_E(" Received bad input");
    return TLOC_ERR_BAD_INPUT;
  }
  // The buffers are static and still hold the previous exchange; clearing them also makes the
  // request's four content bytes zero.
  memset(&s_request, 0, sizeof s_request);
  memset(&s_response, 0, sizeof s_response);
  s_request.cmdId = TLOC_CMD_GET_AVAILABLE_LOCATION;
  s_request.msgBufferSize = TLOC_STATUS_SIZE;
  uint32_t result = TLOC_SendCommand(&s_request, sizeof s_request, &s_response, sizeof s_response,
                                     TLOC_CMD_GET_AVAILABLE_LOCATION);
  if (result == TLOC_OK) result = ReadAnswer(position, quality);
  // On failure the caller gets a zeroed position, but *quality keeps its old value, so check the
  // result first.
  if (result != TLOC_OK) memset(position, 0, sizeof *position);
  TLOC_LOG_D(" ------- stop handling Get Available Location request -------");
  return result;
}
