#include "claims/device_identity.h"

#include <string.h>

#include "base/secure_zero.h"
#include "cbor/encode.h"
#include "context/data_items.h"
#include "context/digest.h"
#include "context/options.h"
#include "context/result.h"
#include "platform/invoke.h"
#include "platform/log.h"
#include "platform/random.h"
#include "platform/services.h"
#include "platform/storage.h"

namespace {

// ---- Simulated-data samples ----------------------------------------------------

constexpr const char *WARN1_TEXT = "Data in this token is simulated";
constexpr const char *WARN2_TEXT = "This is signed & encrypted with insecure test keys";
constexpr uint32_t SIM_HW_VERSION = 512;
constexpr uint32_t SIM_OEM_ID = 0xFFF0;
constexpr const char *SIM_OS_VERSION = "TZ.BF.4.x.x.n-nnnn :abuyy-mm";
constexpr const char *SIM_FW_VERSION = "BSP.4.x.x.n-nnnn :abuyy-mm";
constexpr uint8_t SIM_DEVICE_ID[DEVICE_ID_RAW_LEN] = {0x00, 0x00, 0x09, 0x12,
                                                      0x06, 0x06, 0x09, 0x0B};
constexpr uint8_t SIM_HWID[] = {0xFF, 0x00, 'T', 'e', 's',  't', ' ',
                                'H',  'W',  'I', 'D', 0x00, 0xFF};
constexpr uint8_t SIM_SALT[DEVICE_SALT_LEN] = {0x53, 0x69, 0x6D, 0x75, 0x6C, 0x61, 0x74, 0x65,
                                               0x64, 0x20, 0x73, 0x61, 0x6C, 0x74, 0x21, 0x00};
constexpr uint8_t SIM_PK_HASH[32] = {
    0x50, 0x4B, 0x48, 0x61, 0x73, 0x68, 0x20, 0x70, 0x6C, 0x61, 0x63, 0x65, 0x68, 0x6F, 0x6C, 0x64,
    0x65, 0x72, 0x20, 0x2D, 0x20, 0x6E, 0x6F, 0x74, 0x20, 0x61, 0x20, 0x68, 0x61, 0x73, 0x68, 0x2E};

// ---- Salt file -------------------------------------------------------------------

// Creation is exclusive: it can only ever make a new file, never replace
// (or truncate) a salt that is there but could not be opened just now.
constexpr uint32_t SALT_OPEN_CREATE = VAEL_SFS_WRONLY | VAEL_SFS_CREATE | VAEL_SFS_EXCL;   // 0xC1
constexpr uint32_t SALT_OPEN_CREATE_RW = VAEL_SFS_RDWR | VAEL_SFS_CREATE | VAEL_SFS_EXCL;  // 0xC2
// An existing empty salt file is filled in place.
constexpr uint32_t SALT_OPEN_FILL = VAEL_SFS_WRONLY;
// Signed copy of the length, to compare with the int32_t byte counts that the file calls return.
constexpr int32_t SALT_LEN_I = static_cast<int32_t>(DEVICE_SALT_LEN);

// ---- Device-information service ---------------------------------------------------

constexpr uint32_t DEVINFO_NO_OBJECT = 1;
// An answer claiming more bytes than its buffer holds: those bytes were never
// written, so the read counts as failed.
constexpr uint32_t DEVINFO_BAD_ANSWER = 1;

// The invoke pointer is checked as well as the result because the readers below call it directly.
bool OpenDeviceInfo(VaelObject *svc) {
  *svc = VaelObject{nullptr, nullptr};
  // The singleton is neither retained nor released.
  return vael_open_singleton(DEVINFO_SERVICE_ID, svc) == 0 && svc->invoke != nullptr;
}

// len is the capacity on entry and the answer's size on success; on failure it is unchanged. A
// non-zero service result is passed through as it is, so 1 can mean no service, an oversized
// answer or the service's own 1.
uint32_t ReadOut(uint32_t op, void *out, size_t *len) {
  VaelObject svc;
  if (!OpenDeviceInfo(&svc)) return DEVINFO_NO_OBJECT;
  VaelArg args[1];
  args[0].b = VaelBuf{out, *len};
  const int32_t rc = svc.invoke(svc.context, op, args, VaelCounts(0, 1));
  if (rc != 0) return static_cast<uint32_t>(rc);
  if (args[0].b.size > *len) return DEVINFO_BAD_ANSWER;
  *len = static_cast<size_t>(args[0].b.size);
  return 0;
}

// raw starts zeroed, so an answer shorter than four bytes leaves the remaining bytes zero. *value
// is written only on success.
uint32_t ReadU32(uint32_t op, uint32_t *value) {
  uint8_t raw[sizeof(uint32_t)] = {};
  size_t len = sizeof raw;
  const uint32_t rc = ReadOut(op, raw, &len);
  if (rc == 0) memcpy(value, raw, sizeof raw);
  return rc;
}

// The component number goes in as the one input buffer and the text comes back in the one output
// buffer; the input must come first in args. The text carries no terminator of its own here, so
// buf->len is what marks its end.
uint32_t ReadVersion(uint32_t component, UsefulBuf *buf) {
  VaelObject svc;
  if (!OpenDeviceInfo(&svc)) return DEVINFO_NO_OBJECT;
  uint32_t comp = component;
  VaelArg args[2];
  args[0].b = VaelBuf{&comp, sizeof comp};
  args[1].b = VaelBuf{buf->ptr, buf->len};
  const int32_t rc = svc.invoke(svc.context, DEVINFO_OP_VERSION, args, VaelCounts(1, 1));
  if (rc != 0) return static_cast<uint32_t>(rc);
  if (args[1].b.size > buf->len) return DEVINFO_BAD_ANSWER;
  buf->len = static_cast<size_t>(args[1].b.size);
  return 0;
}

// Shifts by 24, 16, 8 and 0, so 0x01020304 becomes 01 02 03 04 and the hashed bytes do not depend
// on the host's byte order.
void PutBE32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The derived device ID: the first half of SHA-256(HWID || subject || salt).
uint32_t DeriveDeviceId(bool simulated, const uint8_t *subject, size_t subjectLen,
                        uint8_t out[DEVICE_ID_DERIVED_LEN]) {
  // Declared at function scope because hwid points into it until the bytes are appended below.
  uint8_t hwidBE[sizeof(uint32_t)];
  UsefulBuf hwid;
  if (simulated) {
    hwid = UsefulBuf{const_cast<uint8_t *>(SIM_HWID), sizeof SIM_HWID};
  } else {
    uint32_t value = 0;
    (void)GetHWID(&value);  // a failed read contributes 0
    PutBE32(hwidBE, value);
    hwid = UsefulBuf{hwidBE, sizeof hwidBE};
  }
  uint8_t salt[DEVICE_SALT_LEN];
  if (simulated) {
    memcpy(salt, SIM_SALT, sizeof salt);
  } else if (GetSalt(salt) != LUMIO_OK) {
    SecureZero(salt, sizeof salt);
    return LUMIO_ERR_SALT;
  }
  uint8_t input[DEVICE_ID_INPUT_CAP];
  UsefulOutBuf cat;
  UsefulOutBuf_Init(&cat, input, sizeof input);
  // The order and exact bytes of these three parts define the ID: changing either gives every
  // device a new derived ID. The appends are not checked one by one; a total above
  // DEVICE_ID_INPUT_CAP, for example from a long subject, shows up at UsefulOutBuf_OutUBuf.
  UsefulOutBuf_Append(&cat, hwid.ptr, hwid.len);
  UsefulOutBuf_Append(&cat, subject, subjectLen);
  UsefulOutBuf_Append(&cat, salt, sizeof salt);
  SecureZero(salt, sizeof salt);
  UsefulBuf joined;
  uint32_t rc = LUMIO_OK;
  uint8_t digestArea[SHA256_DIGEST_LEN];
  UsefulBuf digest = {digestArea, sizeof digestArea};
  if (UsefulOutBuf_OutUBuf(&cat, &joined) != USEFUL_BUF_OK) {
    rc = LUMIO_ERR_TOO_LONG;
  } else {
    rc = SHA256HashUsefulBuf(joined.ptr, joined.len, &digest);
  }
  // Done before rc is looked at, so the failure path wipes the buffer too.
  SecureZero(input, sizeof input);  // it holds the salt
  if (rc != LUMIO_OK) return rc;
  memcpy(out, digestArea, DEVICE_ID_DERIVED_LEN);
  return LUMIO_OK;
}

void AddText(UCBOREncodeCtx *enc, const char *label, const uint8_t *text, size_t len) {
  UCBOREncode_AddText_3(enc, label, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG,
                        reinterpret_cast<const char *>(text), len);
}

void AddUInt(UCBOREncodeCtx *enc, const char *label, uint32_t v) {
  UCBOREncode_AddUInt64_3(enc, label, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, v);
}

void AddBytes(UCBOREncodeCtx *enc, const char *label, const uint8_t *p, size_t len) {
  UCBOREncode_AddBytes_3(enc, label, UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, p, len);
}

}  // namespace

// ---- Getters -------------------------------------------------------------------------

uint32_t GetHWID(uint32_t *hwid) {
  // The service answers with up to eight bytes, of which the low 32 bits are kept:
  // 0x1122334455667788 gives 0x55667788.
  uint8_t raw[sizeof(uint64_t)] = {};
  size_t len = sizeof raw;
  const uint32_t rc = ReadOut(DEVINFO_OP_HWID, raw, &len);
  if (rc == 0) {
    uint64_t v = 0;
    memcpy(&v, raw, sizeof v);
    *hwid = static_cast<uint32_t>(v);
  }
  return rc;
}

uint32_t GetOSVersion(UsefulBuf *buf) {
  return ReadVersion(DEVINFO_COMPONENT_OS, buf);
}
uint32_t GetFWVersion(UsefulBuf *buf) {
  return ReadVersion(DEVINFO_COMPONENT_FIRMWARE, buf);
}
uint32_t GetOEMID(uint32_t *oemId) {
  return ReadU32(DEVINFO_OP_OEM_ID, oemId);
}
uint32_t GetHWVersion(uint32_t *hwVersion) {
  return ReadU32(DEVINFO_OP_HW_VERSION, hwVersion);
}

// The service's code is returned unchanged because AddKernelInfo compares it with
// DEVINFO_PK_HASH_FATAL.
uint32_t GetPKHash(UsefulBuf *buf) {
  return ReadOut(DEVINFO_OP_PK_HASH, buf->ptr, &buf->len);
}

uint32_t GetDeviceID(uint64_t *deviceId) {
  uint8_t raw[sizeof(uint64_t)] = {};
  size_t len = sizeof raw;
  const uint32_t rc = ReadOut(DEVINFO_OP_DEVICE_ID, raw, &len);
  if (rc == 0) memcpy(deviceId, raw, sizeof raw);
  return rc;
}

// Writes the ID most significant byte first: 0x0102030405060708 becomes 01 02 up to 08. Service
// errors are turned into LUMIO_ERR_GENERAL, since AddKernelInfo returns this result as its own.
uint32_t GetDeviceID_UB(UsefulBuf *buf) {
  if (buf->ptr == nullptr || buf->len < DEVICE_ID_RAW_LEN) return LUMIO_ERR_BUFFER_TOO_SMALL;
  uint64_t id = 0;
  if (GetDeviceID(&id) != 0) return LUMIO_ERR_GENERAL;
  for (size_t i = 0; i < DEVICE_ID_RAW_LEN; i++)
    buf->ptr[i] = static_cast<uint8_t>(id >> (8 * (DEVICE_ID_RAW_LEN - 1 - i)));
  buf->len = DEVICE_ID_RAW_LEN;
  return LUMIO_OK;
}

// A key listed here brings the Warn2 claim even when the test-keys option is off. A further test
// key has to be added to this list to get the same warning.
bool SigningKeyIsWeak(uint32_t signingKeyId) {
  constexpr uint32_t DEMO_KEY_ID = 1, NULL_TEST_KEY_ID = 5, DEMO_DEVICE_KEY_ID = 11;
  return signingKeyId == DEMO_KEY_ID || signingKeyId == NULL_TEST_KEY_ID ||
         signingKeyId == DEMO_DEVICE_KEY_ID;
}

// ---- Salt ----------------------------------------------------------------------------

uint32_t GetSalt(uint8_t salt[DEVICE_SALT_LEN]) {
  // Three paths lead to the shared close: a file of the right size is read, an empty one is
  // reopened and filled, and a missing one is created and filled. A file of another size is an
  // error and is left alone, because a new salt would change the derived ID.
  uint32_t result = LUMIO_OK;
  bool fill = false;  // a new salt is to be generated and written through fd
  int32_t fd = vael_sfs_open(DEVICE_SALT_PATH, VAEL_SFS_RDONLY);
  if (fd != VAEL_SFS_INVALID_FD) {
    uint32_t size = 0;
    const int32_t ret = vael_sfs_getSize(fd, &size);
    if (ret == 0 && size == 0) {
      // Only an interrupted creation leaves an empty file, and it never gave
      // an ID: the salt is still to be made, in this very file.
      const int32_t closed = vael_sfs_close(fd);
      if (closed != 0) {
        LT_LOG("vael_sfs_close - Fail, ret = 0x%x", static_cast<uint32_t>(closed));
        // The early returns skip the wipe at the end, which is fine because nothing has been
        // written to salt yet.
        return LUMIO_ERR_SALT;
      }
      // The first handle was opened read-only, so filling the file needs a second open.
      fd = vael_sfs_open(DEVICE_SALT_PATH, SALT_OPEN_FILL);
      if (fd == VAEL_SFS_INVALID_FD) {
        LT_LOG("vael_sfs_open - Fail, fd = 0x%x", 0u);
        return LUMIO_ERR_SALT;
      }
      fill = true;
    } else if (ret != 0 || size != DEVICE_SALT_LEN) {
      // A wrong size with a successful size query also ends here, and the logged ret is then 0.
      LT_LOG("vael_sfs_getSize - Fail, ret = 0x%x", static_cast<uint32_t>(ret));
      result = LUMIO_ERR_SALT;
    } else {
      const int32_t n = vael_sfs_read(fd, salt, DEVICE_SALT_LEN);
      if (n == VAEL_SFS_IO_ERROR || n != SALT_LEN_I) {
        LT_LOG("vael_sfs_read - Fail, ret = 0x%x", static_cast<uint32_t>(n));
        result = LUMIO_ERR_SALT;
      }
    }
  } else {
    // Absent, or there but not readable now: the exclusive create tells
    // them apart and leaves an existing salt alone.
    fd = vael_sfs_open(DEVICE_SALT_PATH, SALT_OPEN_CREATE);
    if (fd == VAEL_SFS_INVALID_FD) {
      LT_LOG(
          "vael_sfs_open - Init fail could be due to flashing META on already used device, fd = "
          "0x%x",
          0u);
      LT_LOG("Ignore & retry again");
      // The retry is exclusive too. If the file exists but cannot be opened, both creates fail and
      // the call ends with LUMIO_ERR_SALT, the stored salt untouched.
      fd = vael_sfs_open(DEVICE_SALT_PATH, SALT_OPEN_CREATE_RW);
      if (fd == VAEL_SFS_INVALID_FD) {
        LT_LOG("vael_sfs_open - Fail, fd = 0x%x", 0u);
        return LUMIO_ERR_SALT;
      }
    }
    fill = true;
  }
  if (fill) {
    const uint32_t got = vael_prng_getdata(salt, DEVICE_SALT_LEN);
    // With too few random bytes nothing is written, so the file stays empty and a later call can
    // fill it.
    if (got != DEVICE_SALT_LEN) {
      LT_LOG("vael_prng_getdata - Fail, ret = 0x%x", got);
      result = LUMIO_ERR_SALT;
    } else {
      const int32_t n = vael_sfs_write(fd, salt, DEVICE_SALT_LEN);
      if (n == VAEL_SFS_IO_ERROR || n != SALT_LEN_I) {
        LT_LOG("vael_sfs_write - Fail, ret = 0x%x", static_cast<uint32_t>(n));
        result = LUMIO_ERR_SALT;
      }
    }
  }
  // Failed opens have returned above, so fd is valid here. A failed close fails the call even
  // after a good write, so no ID is built on a salt that may not have been stored.
  const int32_t ret = vael_sfs_close(fd);
  if (ret != 0) {
    LT_LOG("vael_sfs_close - Fail, ret = 0x%x", static_cast<uint32_t>(ret));
    result = LUMIO_ERR_SALT;
  }
  // Clears partly read or generated bytes, so a caller never holds a salt that came with an error.
  if (result != LUMIO_OK) SecureZero(salt, DEVICE_SALT_LEN);
  return result;
}

// ---- Collector -----------------------------------------------------------------------

uint32_t AddKernelInfo(DIList *items, uint64_t options, uint32_t signingKeyId,
                       const uint8_t *subject, size_t subjectLen) {
  const bool simulated = (options & LUMIO_OPT_SIMULATED) != 0;
  uint8_t area[DEVICE_CLAIMS_CAP];
  UCBOREncodeCtx enc;
  // The labelled entries go in without an enclosing map, which is why the finished run is added as
  // raw data together with its item count.
  UCBOREncode_Init(&enc, area, sizeof area);

  if (simulated)
    AddText(&enc, "Warn1", reinterpret_cast<const uint8_t *>(WARN1_TEXT), strlen(WARN1_TEXT));
  if ((options & LUMIO_OPT_TEST_KEYS) != 0 || SigningKeyIsWeak(signingKeyId))
    AddText(&enc, "Warn2", reinterpret_cast<const uint8_t *>(WARN2_TEXT), strlen(WARN2_TEXT));

  // The sample is only a starting value: in simulated mode the service call is skipped, and
  // otherwise a successful read overwrites it and a failed one drops the claim.
  uint32_t hwVersion = SIM_HW_VERSION;
  if (simulated || GetHWVersion(&hwVersion) == 0) AddUInt(&enc, "HWVers", hwVersion);

  uint8_t devId[DEVICE_ID_DERIVED_LEN];
  size_t devIdLen = 0;
  if ((options & LUMIO_OPT_FEATURE_CONFIG) != 0) {
    // Offers only the raw length of devId, which is sized for the derived ID; the raw length must
    // therefore not exceed the derived one.
    UsefulBuf raw = {devId, DEVICE_ID_RAW_LEN};
    if (simulated) {
      memcpy(devId, SIM_DEVICE_ID, sizeof SIM_DEVICE_ID);
    } else if (uint32_t rc = GetDeviceID_UB(&raw); rc != LUMIO_OK) {
      return rc;
    }
    devIdLen = DEVICE_ID_RAW_LEN;
  } else {
    if (uint32_t rc = DeriveDeviceId(simulated, subject, subjectLen, devId); rc != LUMIO_OK)
      return rc;
    devIdLen = DEVICE_ID_DERIVED_LEN;
  }
  AddBytes(&enc, "DevID", devId, devIdLen);

  // Opened whatever the reads below return, so the map is present but empty when both fail.
  UCBOREncode_OpenMap_3(&enc, "OEMIDs", UCBOR_NO_INT_LABEL, UCBOR_NO_TAG, UCBOR_NO_WRAP);
  uint32_t oemId = SIM_OEM_ID;
  if (simulated || GetOEMID(&oemId) == 0) AddUInt(&enc, "Int", oemId);
  uint8_t pkHash[DEVICE_PK_HASH_CAP] = {};
  UsefulBuf pk = {pkHash, sizeof pkHash};
  uint32_t pkResult = LUMIO_OK;
  if (simulated) {
    memcpy(pkHash, SIM_PK_HASH, sizeof SIM_PK_HASH);
    pk.len = sizeof SIM_PK_HASH;
  } else {
    pkResult = GetPKHash(&pk);
  }
  if (pkResult == 0) AddBytes(&enc, "PKHash", pk.ptr, pk.len);
  UCBOREncode_CloseArray(&enc);
  // Only this code ends the collection; other failures just leave PKHash out. Like the other early
  // returns, it comes before anything is added to items.
  if (pkResult == DEVINFO_PK_HASH_FATAL) return LUMIO_ERR_ENCODING;

  uint8_t version[DEVICE_VERSION_CAP] = {};
  UsefulBuf ver = {version, sizeof version};
  bool osOk = true;
  if (simulated) {
    UsefulBuf_Copy(&ver, SIM_OS_VERSION, strlen(SIM_OS_VERSION));
  } else {
    osOk = GetOSVersion(&ver) == 0;
  }
  // The firmware version is tried only after the OS version succeeded, so a failed OS read leaves
  // out both claims.
  if (osOk) {
    AddText(&enc, "VAELVersion", ver.ptr, ver.len);
    // The first read shrank ver.len to its answer's size. Without this reset a 20-byte OS version
    // would leave just 20 bytes of room for the firmware version.
    ver = UsefulBuf{version, sizeof version};
    bool fwOk = true;
    if (simulated) {
      UsefulBuf_Copy(&ver, SIM_FW_VERSION, strlen(SIM_FW_VERSION));
    } else {
      fwOk = GetFWVersion(&ver) == 0;
    }
    if (fwOk) AddText(&enc, "FWVersion", ver.ptr, ver.len);
  }

  UCBOREncoded run;
  // The Add calls above return nothing, so this is the one place where an encoding error, such as
  // claims outgrowing area, is noticed.
  const uint32_t rc = CBORErr2LumioErr(UCBOREncode_Finish2(&enc, &run));
  if (rc != LUMIO_OK) return rc;
  return DIList_AddData(items, DI_GROUP_DEVICE, DI_TYPE_RAW, nullptr, run.bytes.ptr, run.bytes.len,
                        0, run.items);
}
