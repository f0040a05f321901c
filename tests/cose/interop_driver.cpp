// Makes COSE-path tokens on an emulated device for the interop checker:
//   cose_interop_driver <device dir> <recipient bundle (PEM or DER)> <out dir>
// The device directory keeps its secure storage between runs, so two runs are
// two TA instances over the same storage. Writes one file per token and a
// manifest.json with each case's options, key ID and the public key it must
// verify with (taken from the build configuration or the emulated key
// service, never from the token).
#include <cstdio>
#include <fstream>
#include <sstream>

#include "context/options.h"
#include "tests/support/budget_items.h"
#include "tests/support/cose_checks.h"
#include "tests/support/token_client.h"

namespace {

// The client items of a case: the one "Nonce", or the whole item budget as
// one item, as items of 1 KiB, or as the smallest items that can fill it
// (224 bytes; the item list's heap bound refuses smaller ones before the
// budget is full) (tests/support/budget_items.h).
enum class Items { Nonce, WholeBudgetInOne, WholeBudgetIn1KiB, WholeBudgetInSmallest };

size_t ItemSize(Items items) {
  return items == Items::WholeBudgetIn1KiB ? 1024 : items == Items::WholeBudgetInSmallest ? 224 : 0;
}

struct Case {
  const char *name;
  uint32_t keyId;
  uint64_t options;
  Items items = Items::Nonce;
};

std::string Hex(const std::vector<uint8_t> &b) {
  return lt_test::ToHex(b);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <device dir> <recipient bundle> <out dir>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path deviceDir = argv[1], outDir = argv[3];
  const lt_test::Bytes bundle = lt_test::ReadFile(argv[2]);
  std::filesystem::create_directories(outDir);

  host::reset_all();
  lt_test::EmulatedDevice device(deviceDir);
  device.Install();

  const uint64_t COSE = LUMIO_OPT_COSE;
  const Case cases[] = {
      {"key1", 1, COSE},
      {"key9", 9, COSE},
      {"key11", 11, COSE},
      {"key11_raw_id", 11, COSE | LUMIO_OPT_FEATURE_CONFIG},
      {"key9_simulated", 9, COSE | LUMIO_OPT_SIMULATED},
      {"test_mode_key5", 5, COSE | LUMIO_OPT_TEST_KEYS},
      {"key9_budget_one", 9, COSE, Items::WholeBudgetInOne},
      {"key9_budget_1k", 9, COSE, Items::WholeBudgetIn1KiB},
      {"key9_budget_smallest", 9, COSE, Items::WholeBudgetInSmallest},
      {"test_mode_budget_one", 5, COSE | LUMIO_OPT_TEST_KEYS, Items::WholeBudgetInOne},
      {"test_mode_budget_1k", 5, COSE | LUMIO_OPT_TEST_KEYS, Items::WholeBudgetIn1KiB},
  };
  const lt_test::Bytes module = lt_test::Module40960PublicKey();
  std::ostringstream m;
  m << "{\n  \"device_id\": \"" << std::hex;
  for (int i = 7; i >= 0; i--) {
    const unsigned byte = static_cast<unsigned>((device.facts().device_id >> (8 * i)) & 0xFF);
    m << (byte < 16 ? "0" : "") << byte;
  }
  m << std::dec << "\",\n  \"test_value\": \"" << Hex(lt_test::TestValue())
    << "\",\n  \"fill_byte\": " << static_cast<unsigned>(LT_CFG_TEST_FILL_BYTE[0])
    << ",\n  \"tokens\": [\n";
  int failures = 0;
  bool first = true;
  for (const Case &c : cases) {
    lt_test::TokenClient client(lt_test::RichOsClientAt());
    lt_test::Bytes token;
    std::vector<lt_test::BudgetItem> items;
    if (c.items != Items::Nonce)
      items = lt_test::BudgetItems(lt_test::kItemBudget, ItemSize(c.items));
    int32_t rc = 0;
    if (items.empty()) {
      rc = client.MakeToken(c.options, c.keyId, bundle, "interop", &token);
    } else {
      rc = client.Start(c.options, c.keyId, bundle);
      for (size_t i = 0; rc == 0 && i < items.size(); i++)
        rc = client.AddItem(2, 1, items[i].label, 0, items[i].data);
      if (rc == 0) rc = client.ReadToken(&token);
    }
    if (rc != 0) {
      std::fprintf(stderr, "%s: token failed with %d\n", c.name, rc);
      failures++;
      continue;
    }
    const std::string file = std::string(c.name) + ".cbor";
    std::ofstream(outDir / file, std::ios::binary)
        .write(reinterpret_cast<const char *>(token.data()),
               static_cast<std::streamsize>(token.size()));
    const lt_test::Bytes pub = c.keyId == 9   ? module
                               : c.keyId == 5 ? lt_test::TestValue()
                                              : lt_test::DemoPublicKey();
    m << (first ? "" : ",\n") << "    {\"name\": \"" << c.name << "\", \"key_id\": " << c.keyId
      << ", \"options\": " << c.options << ", \"file\": \"" << file << "\", \"public_key\": \""
      << Hex(pub) << "\", \"items\": [";
    for (size_t i = 0; i < items.size(); i++)
      m << (i ? ", " : "") << "[\"" << items[i].label << "\", " << items[i].data.size() << "]";
    m << "]}";
    first = false;
  }
  m << "\n  ]\n}\n";
  std::ofstream(outDir / "manifest.json") << m.str();
  if (host::heap().current() != 0) {
    std::fprintf(stderr, "TA heap not empty after the tokens: %zu bytes\n", host::heap().current());
    failures++;
  }
  return failures == 0 ? 0 : 1;
}
