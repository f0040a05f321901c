// The secure channel: authenticated encryption between the TA and a peer
// outside the TEE. The platform holds the keys; the TA only ever sees sealed
// bytes leave and opened bytes come back.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The subsystem at the far side of the channel: the application processor
// that runs the rich OS.
constexpr uint32_t VAEL_SC_SSID_APPS = 1;
// Client IDs: which peer the channel speaks for.
constexpr uint32_t VAEL_SC_CID_TLOC = 3;  // the trusted-location engine

extern "C" {
// Seals in_len bytes at in for the peer (subsystem, client) into out; *out_len
// is out's capacity on entry and the sealed size on return. 0 on success;
// otherwise nothing usable is in out and *out_len is 0.
int vael_secure_message(uint32_t subsystem, uint32_t client_id, const uint8_t *in, uint32_t in_len,
                        uint8_t *out, uint32_t *out_len);
// Checks and opens in_len sealed bytes that the peer (subsystem, client) sent;
// *out_len as above. 0 only if the bytes are authentic and were sealed by that
// peer for the TA; otherwise nothing is written to out and *out_len is 0.
int vael_authenticate_decrypt_message(uint32_t subsystem, uint32_t client_id, const uint8_t *in,
                                      uint32_t in_len, uint8_t *out, uint32_t *out_len);
}
