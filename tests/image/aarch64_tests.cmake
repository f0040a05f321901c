# The test programs that also run as AArch64 binaries under qemu-aarch64,
# as <area>/<name> of lt_add_test(NAME <name>) in tests/<area>/CMakeLists.txt.
# They link the AArch64 test platform (cmake/image.cmake): the host
# platform's core without OpenSSL. A platform operation it lacks stops the
# program with the operation's name, so cases that need one are skipped
# below, with why.
#
# Not here, because they need OpenSSL in the test program itself (certificate
# and key fixtures, oracles) or an emulated service that lives beside the
# host's crypto: x509_rsa_key, x509_xcert, x509_pem_bundle, x509_recipient,
# start (data items and Start: start_test_util.h), cms_enveloped_data,
# cose_*, claims, claims_feature_table (fuse and configuration emulations),
# location (secure channel).
list(APPEND LT_AARCH64_TESTS
  shell/shell
  cbor/cbor_useful_buf
  cbor/cbor_encode
  cbor/cbor_decode
  cbor/cbor_roundtrip
  x509/x509_asn1_reader
  x509/x509_algid_spki
  cms/cms_asn1_writer
)

# LT_AARCH64_SKIP_<name>: GoogleTest patterns of the cases that cannot run here.
set(LT_AARCH64_SKIP_shell
  Helpers.SHA256HashUsefulBufCases  # vael_hash: SHA-256 comes from OpenSSL
)
