/* A stand-in TA image for the tests of scripts/check-image: right by default,
   each macro breaks one thing the check must catch. */
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

#ifndef APP_NAME
#define APP_NAME "lumiotoken"
#endif
#ifndef HEAP_SIZE
#define HEAP_SIZE 163840
#endif
#ifndef METADATA
#define METADATA "n=lumiotoken;p=crypto,sfs;s=4e;u=00112233445566778899aabbccddeeff"
#endif
#ifdef WRITABLE_PROPERTY
#define PROP_CONST
#else
#define PROP_CONST const
#endif

void vael_log(int level, const char *fmt, ...);
void *vael_malloc(uint32_t size);

EXPORT const char TA_APP_NAME[] = APP_NAME;
EXPORT const char ta_version[] = "1.0";
EXPORT const char ta_description[] = "None";
EXPORT const uint8_t TA_UUID[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                    0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
EXPORT const uint64_t ta_acceptBufSize = 20480;
EXPORT const uint64_t ta_stackSize = 30720;
EXPORT PROP_CONST uint64_t ta_heapSize = HEAP_SIZE;
EXPORT const uint8_t ta_cryptoSelfTest = 0;
EXPORT const uint8_t ta_multiSession = 1;
EXPORT const uint8_t ta_filesNoPersist = 0;
EXPORT const uint64_t TA_MAX_STORAGE_FILES = 60;
EXPORT const uint64_t ta_minExecTimeout = 800;
EXPORT const uint64_t ta_minWaitTimeout = 50;
EXPORT const uint32_t TA_CUSTOM_PROPERTIES_NUM = 0;
EXPORT const uint8_t ta_customProperties[1] = {0};
#ifndef NO_METADATA
EXPORT const char TA_METADATA[102] = METADATA;
#endif

#ifdef IMPORT
void IMPORT(void);
#endif
#ifdef TLS
static __thread int per_thread;
#endif

EXPORT void tz_app_init(void) {
  vael_log(8, "%s", TA_APP_NAME);
#ifdef IMPORT
  IMPORT();
#endif
#ifdef TLS
  per_thread++;
#endif
}
EXPORT int32_t tz_module_open(uint32_t id, void *fn, void *ctx, void *out) {
  (void)fn, (void)ctx, (void)out;
  return vael_malloc(id) ? 0 : 10;
}
EXPORT void tz_app_shutdown(void) {}
EXPORT void tz_app_cmd_handler(void *a, uint32_t b, void *c, uint32_t d) {
  (void)a, (void)b, (void)c, (void)d;
}
EXPORT int32_t CLumioTokenApp_invoke(void *r, uint32_t op, void *a, uint32_t c) {
  (void)r, (void)a, (void)c;
  return (int32_t)op;
}

#ifdef EXTRA_EXPORT
EXPORT int lt_helper_left_visible(void) {
  return 1;
}
#endif
#ifdef CONSTRUCTOR
__attribute__((constructor)) static void runs_at_load(void) {
  vael_log(8, "loaded");
}
#endif
#ifdef TEXT_RELOCATION
/* An absolute address stored in the code: the loader would have to patch .text. */
__asm__(".section .text\n.balign 8\n.quad tz_app_init\n.previous\n");
#endif
