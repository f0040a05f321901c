// Get-trusted-location: records with a fresh nonce are sealed for the location
// engine, carried by the listener, and its sealed answer is opened and read.
// The listener only ever sees sealed bytes; the opened answer and the nonce
// are wiped before the command returns.
#include <string.h>

#include "location/listener_message.h"
#include "location/tlnv.h"
#include "location/tloc_commands.h"
#include "location/tloc_log.h"
#include "location/tloc_result.h"
#include "location/trusted_response.h"
#include "platform/random.h"
#include "platform/secure_channel.h"

namespace {

// The command's own buffers. Static so that the TA's small stack need not
// hold them; the TA serves one request at a time, so they need no lock.
TLocMessage s_request;
TLocMessage s_response;
uint8_t s_records[TLOC_MSG_BUFFER_SIZE];  // request records before sealing
uint8_t s_opened[TLOC_MSG_BUFFER_SIZE];   // response content once opened

// Four 9-byte headers plus values of 4, 8, 4 and 4 bytes: 36 + 20 = 56.
constexpr size_t kRequestRecordsSize = 56;

// Takes the first byte as the highest, as the record writer and reader do, so the nonce travels in
// the order it was drawn and can be compared as one number.
uint64_t NonceValue(const uint8_t *bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < TLOC_NONCE_SIZE; i++) v = (v << 8) | bytes[i];
  return v;
}

// The four request records into s_records; their length, or 0.
size_t WriteRequestRecords(uint64_t nonce) {
  memset(s_records, 0, sizeof s_records);
  const TLNVRecord records[] = {
      {TLNV_REQ_TRANSACTION_ID, TLNV_VT_UINT32, TLOC_TLNVValueLength(TLNV_VT_UINT32), 1,
       TLOC_REQ_TRANSACTION_ID},
      {TLNV_REQ_NONCE, TLNV_VT_UINT64, TLOC_TLNVValueLength(TLNV_VT_UINT64), 1, nonce},
      {TLNV_REQ_SOURCE, TLNV_VT_UINT32, TLOC_TLNVValueLength(TLNV_VT_UINT32), 1, TLOC_REQ_SOURCE},
      {TLNV_REQ_ENCRYPTION_MODE, TLNV_VT_UINT32, TLOC_TLNVValueLength(TLNV_VT_UINT32), 1,
       TLOC_REQ_ENCRYPTION_MODE},
  };
  size_t used = 0;
  for (const TLNVRecord &r : records) {
    const size_t n = TLOC_WriteTLNV(s_records + used, sizeof s_records - used, &r);
    // A cut or refused record returns fewer bytes than its full size, and a partial request must
    // not be sealed.
    if (n != MIN_TLNV_SIZE + r.lengthInBytes) return 0;
    used += n;
  }
  // Catches a change to the record list or value sizes that was not carried over to
  // kRequestRecordsSize.
  return used == kRequestRecordsSize ? used : 0;
}

// Call it only after sealing: it dumps s_request.msgBuffer, which then holds the sealed bytes and
// not the plain records.
void LogSecureRequest(uint32_t sealedSize) {
  TLOC_LOG_D(" A secure request of size %d created successfully. VAEL_SC_CID_TLOC=%d",
             static_cast<int>(sealedSize), static_cast<int>(VAEL_SC_CID_TLOC));
  TLOC_LOG_D(" *********** Secure Request: ***********");
  TLOC_LOG_D("  \tThe transactionId is %d", static_cast<int>(TLOC_REQ_TRANSACTION_ID));
  TLOC_LOG_D(" \tThe source is %u", TLOC_REQ_SOURCE);
  TLOC_LOG_D(" \tThe encryption mode is %d", static_cast<int>(TLOC_REQ_ENCRYPTION_MODE));
  TLOC_LOG_D(" \tThe data is:");
  TLOC_LogBytes(s_request.msgBuffer, sealedSize);
  TLOC_LOG_D(" ****************************************");
}

// size must lie between TLOC_STATUS_SIZE and TLOC_MSG_BUFFER_SIZE. A smaller one would wrap the
// subtraction below and make the dump run far past the buffer.
void LogSecureResponse(uint32_t size) {
  TLOC_LOG_D(" going to extract the location data. response.msgBufferSize=%d",
             static_cast<int>(size));
  TLOC_LOG_D(" A secure response of size %d received successfully.", static_cast<int>(size));
  TLOC_LOG_D(" *********** Secure Response: ***********");
  TLOC_LOG_D(" \tThe status is: %d", static_cast<int>(TLOC_ReadU32LE(s_response.msgBuffer)));
  TLOC_LOG_D(" \tThe data is:");
  TLOC_LogBytes(s_response.msgBuffer + TLOC_STATUS_SIZE, size - TLOC_STATUS_SIZE);
  TLOC_LOG_D(" ****************************************");
}

// Runs the exchange in a fixed order: draw the nonce, write and seal the records, send, check the
// size and status of the answer, open it, parse it, grade it. It returns at the first failure
// without cleaning up the shared buffers or *position, which is left to TLOC_GetTrustedLocation.
// *quality is written only on success.
uint32_t Exchange(TLocPosition *position, uint32_t *quality) {
  memset(&s_request, 0, sizeof s_request);
  // Clears the previous answer, so nothing left from it can be read as the answer to this request.
  memset(&s_response, 0, sizeof s_response);
  s_request.cmdId = TLOC_CMD_GET_TRUSTED_LOCATION;

  uint8_t nonceBytes[TLOC_NONCE_SIZE];
  // A partly filled nonce counts as failure, because the nonce is what ties the answer to this
  // request.
  if (vael_prng_getdata(nonceBytes, TLOC_NONCE_SIZE) != TLOC_NONCE_SIZE) {
    memset(nonceBytes, 0, sizeof nonceBytes);
    TLOC_LOG_E(" Failed to randomizing the Nonce");
    return TLOC_ERR_FAILURE;
  }
  const uint64_t nonce = NonceValue(nonceBytes);
  memset(nonceBytes, 0, sizeof nonceBytes);
  TLOC_LOG_D(" Create GetTrustedLocation request with Nonce = %u", static_cast<uint32_t>(nonce));

  const size_t recordsSize = WriteRequestRecords(nonce);
  if (recordsSize == 0) {
    TLOC_LOG_E(" Failed to build the request");
    return TLOC_ERR_FAILURE;
  }

  // Holds the room in msgBuffer before the call and the sealed length after it, so it is checked
  // against the buffer again before anything uses it.
  uint32_t sealedSize = TLOC_MSG_BUFFER_SIZE;
  if (vael_secure_message(VAEL_SC_SSID_APPS, VAEL_SC_CID_TLOC, s_records,
                          static_cast<uint32_t>(recordsSize), s_request.msgBuffer,
                          &sealedSize) != 0 ||
      sealedSize > TLOC_MSG_BUFFER_SIZE) {
    TLOC_LOG_E(" Failed to encrypt the request");
    return TLOC_ERR_FAILURE;
  }
  LogSecureRequest(sealedSize);
  // An empty sealed message is refused even though the sealing call reported success.
  if (sealedSize == 0) return TLOC_ERR_FAILURE;
  s_request.msgBufferSize = sealedSize;

  const uint32_t sent = TLOC_SendCommand(&s_request, sizeof s_request, &s_response,
                                         sizeof s_response, TLOC_CMD_GET_TRUSTED_LOCATION);
  // Passed on unchanged, so the caller can tell a listener that is not ready from a failed one.
  if (sent != TLOC_OK) return sent;

  const uint32_t size = s_response.msgBufferSize;
  // The size comes from the listener, so both ends are checked before it serves as a length.
  // Exactly TLOC_STATUS_SIZE is let through; opening is then asked to authenticate zero bytes.
  if (size < TLOC_STATUS_SIZE || size > TLOC_MSG_BUFFER_SIZE) {
    TLOC_LOG_E(" Response size is incorrect. Received size is %u", size);
    return TLOC_ERR_FAILURE;
  }
  LogSecureResponse(size);

  // This status word stands in front of the sealed part and is not covered by its authentication.
  // It can therefore only end the exchange early: a zero proves nothing, and the answer must still
  // open and carry the nonce.
  const uint32_t status = TLOC_ReadU32LE(s_response.msgBuffer);
  if (status != 0) {
    TLOC_LOG_E(" Received Status is not SUCCESS. Status = %d", static_cast<int>(status));
    return TLOC_StatusResult(status);
  }

  uint32_t openedSize = TLOC_MSG_BUFFER_SIZE;
  // Opening comes before parsing, so the parser sees only content that passed authentication.
  // openedSize is handled like sealedSize above: room going in, length coming out, then checked.
  if (vael_authenticate_decrypt_message(VAEL_SC_SSID_APPS, VAEL_SC_CID_TLOC,
                                        s_response.msgBuffer + TLOC_STATUS_SIZE,
                                        size - TLOC_STATUS_SIZE, s_opened, &openedSize) != 0 ||
      openedSize > TLOC_MSG_BUFFER_SIZE) {
    TLOC_LOG_E(" Failed to authenticate & decrypt the response");
    return TLOC_ERR_FAILURE;
  }
  // The opened bytes are the fix itself: their size is logged, never the bytes.
  TLOC_LOG_D(" A decrypted response of size %d received successfully.",
             static_cast<int>(openedSize));

  // The nonce goes along because authentication alone cannot tell a fresh answer from an older one
  // that was sealed just as properly.
  const uint32_t parsed = TLOC_ParseTrustedResponse(s_opened, openedSize, nonce, position);
  if (parsed != TLOC_OK) return parsed;
  *quality = TLOC_PositionReport(position);
  return TLOC_OK;
}

}  // namespace

// Wraps Exchange so that its many early returns all pass through the same cleanup. Only the null
// check returns before it, when no buffer has been touched yet.
uint32_t TLOC_GetTrustedLocation(TLocPosition *position, uint32_t *quality) {
  TLOC_LOG_D(" ------- start handling Get Trusted Location request -------");
  if (position == nullptr || quality == nullptr) {
    TLOC_LOG_E(" Received bad input");
    return TLOC_ERR_BAD_INPUT;
  }
  const uint32_t result = Exchange(position, quality);
  // Parsing can fail after some fields were already stored, so the partial fix is cleared here.
  // *quality keeps whatever the caller put in it.
  if (result != TLOC_OK) memset(position, 0, sizeof *position);
  // Nothing of this exchange (nonce, opened fix) stays behind in the TA.
  memset(s_records, 0, sizeof s_records);
  // s_request and s_response are not wiped here: their message buffers carry the sealed form, and
  // the next Exchange clears them before use.
  memset(s_opened, 0, sizeof s_opened);
  TLOC_LOG_D(" ------- stop handling Get Trusted Location request -------");
  return result;
}
