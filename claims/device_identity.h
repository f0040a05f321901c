// Device identity claims: hardware and firmware facts from the platform's
// device-information service, the device ID (raw or derived per recipient)
// and the warnings of simulated data and test keys.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "base/useful_buf.h"
#include "context/svc_ctx.h"

// The platform's device-information singleton and its operations.
constexpr uint32_t DEVINFO_SERVICE_ID = 12;
constexpr uint32_t DEVINFO_OP_HWID = 1;
constexpr uint32_t DEVINFO_OP_VERSION = 3;
constexpr uint32_t DEVINFO_OP_OEM_ID = 4;
constexpr uint32_t DEVINFO_OP_HW_VERSION = 5;
constexpr uint32_t DEVINFO_OP_PK_HASH = 6;
constexpr uint32_t DEVINFO_OP_DEVICE_ID = 7;
constexpr uint32_t DEVINFO_COMPONENT_FIRMWARE = 2;
constexpr uint32_t DEVINFO_COMPONENT_OS = 3;
// The result of a PK-hash read that makes the collector fail.
constexpr uint32_t DEVINFO_PK_HASH_FATAL = 0xFFFFFFFFu;

constexpr size_t DEVICE_ID_RAW_LEN = 8;
constexpr size_t DEVICE_ID_DERIVED_LEN = 16;
constexpr size_t DEVICE_SALT_LEN = 16;
constexpr size_t DEVICE_PK_HASH_CAP = 64;
constexpr size_t DEVICE_VERSION_CAP = 128;
constexpr size_t DEVICE_CLAIMS_CAP = 332;    // the encoded run of entries
constexpr size_t DEVICE_ID_INPUT_CAP = 224;  // HWID || subject || salt

// The salt file in secure storage.
constexpr const char *DEVICE_SALT_PATH = "/vendor/data/salt.txt";

// Getters: the service's result (0 on success), or 1 when it has no invoke
// function or its answer claims more bytes than the buffer holds.
uint32_t GetHWID(uint32_t *hwid);
uint32_t GetOSVersion(UsefulBuf *buf);  // ptr and capacity in, length out
uint32_t GetFWVersion(UsefulBuf *buf);
uint32_t GetOEMID(uint32_t *oemId);
uint32_t GetHWVersion(uint32_t *hwVersion);
uint32_t GetPKHash(UsefulBuf *buf);
uint32_t GetDeviceID(uint64_t *deviceId);
// The 8-byte device ID, most significant byte first: 0; 4 for a capacity
// below 8; 1 when the read failed.
uint32_t GetDeviceID_UB(UsefulBuf *buf);

// True for the insecure test keys 1, 5 and 11.
bool SigningKeyIsWeak(uint32_t signingKeyId);

// The device's 16-byte salt, created on first use; 0 or 40. Only an absent
// file (exclusive create) or an empty one (the trace of an interrupted
// creation) gets a new salt; a salt file of any other size than 16 bytes,
// or one that exists but cannot be opened, gives 40 and is left as it is.
uint32_t GetSalt(uint8_t salt[DEVICE_SALT_LEN]);

// Appends the device identity claims to the item list as one group-4 item.
// 0 or the first failure; a failure appends nothing.
uint32_t AddKernelInfo(DIList *items, uint64_t options, uint32_t signingKeyId,
                       const uint8_t *subject, size_t subjectLen);
