# The test programs that also run as AArch64 binaries under qemu-aarch64,
# as <area>/<name> of lt_add_test(NAME <name>) in tests/<area>/CMakeLists.txt.
# They link the AArch64 test platform (cmake/image.cmake), which has no
# OpenSSL: a platform operation it lacks stops the program with the
# operation's name, so cases that need one are skipped below, with why.
list(APPEND LT_AARCH64_TESTS
  shell/shell
  cbor/cbor_useful_buf
  cbor/cbor_encode
)

# LT_AARCH64_SKIP_<name>: GoogleTest patterns of the cases that cannot run here.
set(LT_AARCH64_SKIP_shell
  Helpers.SHA256HashUsefulBufCases  # vael_hash: SHA-256 comes from OpenSSL
)
