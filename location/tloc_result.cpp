/*
 * Limits far-side statuses to the known results: 2 stays 2, 7 becomes 3.
 */
#include "location/tloc_result.h"

uint32_t TLOC_StatusResult(uint32_t status) {
  return status <= TLOC_MAX_PASSED_STATUS ? status : TLOC_ERR_FAILURE;
}
