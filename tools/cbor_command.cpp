// `lumiotoken cbor`: one CBOR item in diagnostic notation.
#include <iostream>

#include "tools/cbor_view.h"
#include "tools/commands.h"

namespace lt {

int RunCbor(const std::string &file) {
  const Bytes data = ReadInput(file, "CBOR input", kCborFileLimit);
  CborNode n;
  std::string why;
  if (!DecodeCbor(data, &n, &why)) throw Failure(file + ": not one well-formed CBOR item: " + why);
  std::cout << Diag(n) << "\n";
  return kExitOk;
}

}  // namespace lt
