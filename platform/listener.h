// Listener requests: a message to a service of the rich OS and its answer.
#pragma once
#include <stddef.h>
#include <stdint.h>

extern "C" {
// Sends request_len bytes at request to the listener registered under
// listener_id and waits for its answer, written into the response_len bytes
// at response (the listener never writes past them). 0 on success; any other
// value means nothing usable came back (no such listener, transport failure).
int vael_request_service(uint32_t listener_id, const void *request, uint32_t request_len,
                         void *response, uint32_t response_len);
}
