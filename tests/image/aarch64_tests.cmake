# The test programs that also run as AArch64 binaries under qemu-aarch64,
# as <area>/<name> of lt_add_test(NAME <name>) in tests/<area>/CMakeLists.txt.
# They link the AArch64 test platform (cmake/image.cmake): the host
# platform's core without OpenSSL. A platform operation it lacks stops the
# program with the operation's name, so cases that need one are skipped
# below, with why.
#
# The X.509 tests here read the committed certificates of tests/x509/fixtures.
# Not here, because they need OpenSSL in the test program itself (keys made at
# run time, OpenSSL as the oracle) or an emulated service that lives beside
# the host's crypto: x509_xcert_oracle, x509_rsa_key, x509_recipient,
# x509_ca_bundle_diff, start (credentials, AddDataItem and Start through the
# token object: start_test_util.h, and Start's recipient key is vael_rsa),
# cms_enveloped_data, cose_*, claims, claims_feature_table (fuse and
# configuration emulations), location (secure channel).
list(APPEND LT_AARCH64_TESTS
  shell/shell
  cbor/cbor_useful_buf
  cbor/cbor_encode
  cbor/cbor_decode
  cbor/cbor_roundtrip
  x509/x509_asn1_reader
  x509/x509_algid_spki
  x509/x509_xcert
  x509/x509_pem_bundle
  start/start_data_items
  cms/cms_asn1_writer
)

# LT_AARCH64_SKIP_<name>: GoogleTest patterns of the cases that cannot run here.
set(LT_AARCH64_SKIP_shell
  Helpers.SHA256HashUsefulBufCases  # vael_hash: SHA-256 comes from OpenSSL
)
