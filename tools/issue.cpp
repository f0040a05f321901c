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

lumio::ClientItem ParseItem(const std::string &request) {
  const size_t colon = request.find(':');
  const size_t eq = colon == std::string::npos ? std::string::npos : request.find('=', colon + 1);
  if (colon == std::string::npos || eq == std::string::npos)
    throw UsageError("--item " + request + ": expected KIND:LABEL=VALUE");
  const std::string kind = request.substr(0, colon);
  lumio::ClientItem item;
  item.label = request.substr(colon + 1, eq - colon - 1);
  item.descriptor.group = kGroupClient;
  const std::string value = request.substr(eq + 1);
  if (kind == "int") {
    item.descriptor.type = lumio::ItemType::Int;
    if (!ParseI64(value, &item.descriptor.value))
      throw UsageError("--item " + request + ": not a signed 64-bit integer: " + value);
  } else if (kind == "text") {
    item.descriptor.type = lumio::ItemType::Text;
    item.data.assign(value.begin(), value.end());
  } else if (kind == "bytes") {
    item.descriptor.type = lumio::ItemType::Bytes;
    if (!ParseHex(value, &item.data))
      throw UsageError("--item " + request + ": not hex digit pairs: " + value);
  } else if (kind == "cbor") {
    if (!ParseHex(value, &item.data))
      throw UsageError("--item " + request + ": not hex digit pairs: " + value);
    CborNode n;
    std::string why;
    if (!DecodeCbor(item.data, &n, &why))
      throw UsageError("--item " + request + ": not one CBOR item: " + why);
    // Labelled: one finished item after its label; unlabelled: one raw item.
    item.descriptor.type =
        item.label.empty() ? lumio::ItemType::RawCbor : lumio::ItemType::LabelledRawCbor;
    item.descriptor.count = item.label.empty() ? 1 : 0;
  } else {
    throw UsageError("--item " + request + ": KIND must be int, text, bytes or cbor, not \"" +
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
    cfg = host::TrustedAppCredentials(request.ta_name);
  } else {
    host::RichOsClient app = request.app;
    app.time_ms = request.time_ms ? *request.time_ms : NowMs();
    cfg = host::RichOsClientCredentials(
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
