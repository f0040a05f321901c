/* A relying party's program, built outside the tree against an installed
 * verifier: verifies one token and prints its status and document. */
#include <lumiotoken_verifier.h>
#include <stdio.h>
#include <stdlib.h>

/* Reads at most 1 MiB (1 << 20 bytes). Null means the file did not open or memory ran out; an
   empty file gives a buffer with length 0. The caller frees it. */
static unsigned char *slurp(const char *path, size_t *len) {
  FILE *f = fopen(path, "rb");
  if (f == NULL) return NULL;
  unsigned char *buf = malloc(1 << 20);
  *len = buf == NULL ? 0 : fread(buf, 1, 1 << 20, f);
  fclose(f);
  return buf;
}

/* consumer TOKEN RECIPIENT_KEY TRUST_KEY NAME */
int main(int argc, char **argv) {
  /* Exit codes: 64 wrong argument count, 66 unreadable input, 65 refused key, 70 unexpected answer
     to the size query. Exit 0 says nothing about the token; its status is in the printed line. */
  if (argc != 5) return 64;
  size_t token_len = 0, key_len = 0, trust_len = 0;
  unsigned char *token = slurp(argv[1], &token_len), *key = slurp(argv[2], &key_len),
                *trust = slurp(argv[3], &trust_len);
  if (token == NULL || key == NULL || trust == NULL) return 66;
  lumiotoken_verifier *v = NULL;
  if (lumiotoken_verifier_new(key, key_len, &v) != LUMIOTOKEN_AFFIRMING) return 65;
  if (lumiotoken_verifier_add_trust_key(v, trust, trust_len, NULL, 0, argv[4]) !=
      LUMIOTOKEN_AFFIRMING)
    return 65;
  lumiotoken_options o;
  lumiotoken_options_init(&o);
  o.has_now = 1;
  o.now = 1798000060;
  size_t need = 0;
  /* No buffer yet: this call only learns the length. It leaves out the final NUL, hence need + 1
     below. */
  lumiotoken_status s = lumiotoken_verify(v, token, token_len, &o, NULL, 0, &need);
  if (s != LUMIOTOKEN_BUFFER_TOO_SMALL) return 70;
  char *doc = malloc(need + 1);
  s = lumiotoken_verify(v, token, token_len, &o, doc, need + 1, &need);
  printf("%s %s\n%s", lumiotoken_version(), lumiotoken_status_name(s), doc);
  lumiotoken_verifier_free(v);
  free(doc);
  free(token);
  free(key);
  free(trust);
  return 0;
}
