#include "tools/issue.h"

#include <chrono>

#include "tools/cbor_view.h"

namespace lt {
namespace {

constexpr uint32_t kGroupClient = 1;

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

namespace {

// VALUE, or the contents of FILE for "@FILE": hex kinds then take the
// file's bytes as they are, text its text.
std::string ValueText(const std::string &value, bool *from_file) {
  *from_file = !value.empty() && value[0] == '@';
  if (!*from_file) return value;
  const Bytes b = ReadInput(value.substr(1), "item value", kItemFileLimit);
  return std::string(b.begin(), b.end());
}

// Only typed values go through ParseHex: 0a1b becomes two bytes, while @FILE yields the file's
// bytes without decoding. The option and request serve the error text alone.
Bytes ValueBytes(const std::string &option, const std::string &request, const std::string &value) {
  bool fromFile = false;
  const std::string v = ValueText(value, &fromFile);
  if (fromFile) return Bytes(v.begin(), v.end());
  Bytes out;
  if (!ParseHex(v, &out))
    throw UsageError(option + " " + request + ": not hex digit pairs: " + value);
  return out;
}

// A container item: "map", "map:", "map:LABEL" (and array, end-map, end-array).
bool ParseContainer(const std::string &request, lumio::ClientItem *item) {
  // Without a colon, substr(0, npos) makes the whole request the kind. Everything after the first
  // colon is the label, so map:A=B opens a map labelled A=B.
  const size_t colon = request.find(':');
  const std::string kind = request.substr(0, colon);
  const std::string label = colon == std::string::npos ? "" : request.substr(colon + 1);
  if (kind == "map" || kind == "array") {
    item->descriptor.type = kind == "map" ? lumio::ItemType::OpenMap : lumio::ItemType::OpenArray;
    item->label = label;
    return true;
  }
  // A closing item has no label, so end-map:X is not recognised here and falls through to
  // ParseItem, which rejects it.
  if ((kind == "end-map" || kind == "end-array") && colon == std::string::npos) {
    item->descriptor.type =
        kind == "end-map" ? lumio::ItemType::CloseMap : lumio::ItemType::CloseArray;
    return true;
  }
  return false;
}

}  // namespace

lumio::ClientItem ParseItem(const std::string &request, uint32_t group, const std::string &option) {
  lumio::ClientItem item;
  item.descriptor.group = group;
  if (ParseContainer(request, &item)) return item;
  const size_t colon = request.find(':');
  // The first = after the colon ends the label: text:a=b=c has label a and value b=c.
  const size_t eq = colon == std::string::npos ? std::string::npos : request.find('=', colon + 1);
  if (colon == std::string::npos || eq == std::string::npos)
    throw UsageError(option + " " + request +
                     ": expected KIND:LABEL=VALUE, raw:COUNT=HEX, map[:LABEL], array[:LABEL], "
                     "end-map or end-array");
  const std::string kind = request.substr(0, colon);
  item.label = request.substr(colon + 1, eq - colon - 1);
  const std::string value = request.substr(eq + 1);
  bool fromFile = false;
  if (kind == "int") {
    item.descriptor.type = lumio::ItemType::Int;
    // A text file usually ends in a newline, so trailing newlines and spaces are dropped before
    // parsing.
    std::string text = ValueText(value, &fromFile);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (!ParseI64(text, &item.descriptor.value))
      throw UsageError(option + " " + request + ": not a signed 64-bit integer: " + text);
  } else if (kind == "text") {
    item.descriptor.type = lumio::ItemType::Text;
    const std::string text = ValueText(value, &fromFile);
    item.data.assign(text.begin(), text.end());
  } else if (kind == "bytes") {
    item.descriptor.type = lumio::ItemType::Bytes;
    item.data = ValueBytes(option, request, value);
  } else if (kind == "cbor") {
    item.data = ValueBytes(option, request, value);
    // The decoded node is discarded: decoding only proves that the data is one item, and the bytes
    // are sent as they came.
    CborNode n;
    std::string why;
    if (!DecodeCbor(item.data, &n, &why))
      throw UsageError(option + " " + request + ": not one CBOR item: " + why);
    // Labelled: one finished item after its label; unlabelled: one raw item.
    item.descriptor.type =
        item.label.empty() ? lumio::ItemType::RawCbor : lumio::ItemType::LabelledRawCbor;
    item.descriptor.count = item.label.empty() ? 1 : 0;
  } else if (kind == "raw") {
    // Type 3 exactly as given: COUNT items the data claims to hold, no label,
    // unchecked here so that the TA's own checks can be exercised.
    uint64_t count = 0;
    // The label slot carries the count here, and the limit keeps the cast to uint32_t lossless:
    // raw:2=0102 gives count 2 and two data bytes.
    if (!ParseU64(item.label, &count) || count > UINT32_MAX)
      throw UsageError(option + " " + request + ": raw:COUNT=HEX takes an item count, not \"" +
                       item.label + "\"");
    item.label.clear();
    item.descriptor.type = lumio::ItemType::RawCbor;
    item.descriptor.count = static_cast<uint32_t>(count);
    item.data = ValueBytes(option, request, value);
  } else {
    throw UsageError(option + " " + request +
                     ": KIND must be int, text, bytes, cbor, raw, map, array, end-map or "
                     "end-array, not \"" +
                     kind + "\"");
  }
  return item;
}

lumio::ClientItem NonceItem(const Bytes &nonce) {
  lumio::ClientItem item;
  item.descriptor.type = lumio::ItemType::Bytes;
  item.descriptor.group = kGroupClient;
  item.label = "Nonce";
  item.data = nonce;
  return item;
}

lumio::TokenOutcome IssueToken(const IssueRequest &request) {
  host::CredentialsConfig cfg;
  if (request.caller == CallerKind::kTa) {
    cfg = host::trusted_app_credentials(request.ta_name);
  } else {
    host::RichOsClient app = request.app;
    app.time_ms = request.time_ms ? *request.time_ms : NowMs();
    cfg = host::rich_os_client_credentials(
        app, request.legacy_creds ? host::CcrdForm::FixedRecord : host::CcrdForm::Map);
  }
  // The credentials object outlives the token object, which IssueToken releases.
  host::Credentials creds(std::move(cfg));
  lumio::TokenRequest req;
  req.options = request.options;
  req.signing_key_id = request.key_id;
  req.bundle = request.recipient;
  req.items = request.items;
  req.set_time_first = request.caller == CallerKind::kTa;
  return lumio::IssueToken(creds.object(), req);
}

}  // namespace lt
