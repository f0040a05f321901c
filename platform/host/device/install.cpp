#include <openssl/crypto.h>

#include <chrono>

#include "platform/host/device/device.h"
#include "platform/host/device/secrets.h"
#include "platform/host/peers/device_info.h"
#include "platform/host/peers/key_service.h"
#include "platform/host/peers/rtic.h"
#include "platform/host/peers/token_signing.h"
#include "platform/host/services/device_files.h"
#include "platform/host/services/fuse.h"
#include "platform/host/services/secure_channel.h"
#include "platform/host/services/storage.h"

namespace host {

bool install_device(const Device &d, std::string *error) {
  const DeviceFacts &s = d.facts;
  // A missing sfs/ is made again (0700); one that is a link is refused.
  if (!make_dir_below(d.dir, "sfs", error)) return false;
  install_storage({d.storage_root()});

  DeviceInfoConfig info;
  static_cast<DeviceIdentity &>(info) = s;
  install_device_info(info);

  SecretBytes secrets;
  if (!read_secrets(d, &secrets, error)) return false;
  KeyServiceConfig ks;
  ks.secret_file = d.key_service_secret();
  install_key_service(ks);

  TokenSigningConfig tss;
  tss.key_pem = secrets.token_signing_pem;
  const bool loaded = install_token_signing(tss);
  OPENSSL_cleanse(tss.key_pem.data(), tss.key_pem.size());
  if (!loaded) {
    *error = "cannot load the token signing key " + d.token_signing_key().string();
    return false;
  }

  RticConfig rtic;
  if (s.rtic_report) {
    rtic.report = *s.rtic_report;
    rtic.report_from_request = false;
  }
  install_rtic(rtic);

  FuseConfig fuses;
  for (const auto &[addr, value] : s.fuses) fuses.rows[addr].value = value;
  install_fuses(fuses);

  ConfigProps props;
  for (const auto &[name, p] : s.oem_properties) {
    ConfigProperty cp;
    cp.type = p.type;
    cp.data = p.names ? cbor_text_array(*p.names) : p.data;
    props.props[name] = std::move(cp);
  }
  install_config_props(props);

  if (!install_secure_channel({secrets.secure_channel})) {
    *error = "cannot use the secure channel key " + d.secure_channel_key().string();
    return false;
  }

  if (s.location) {
    LocationListenerConfig loc;
    loc.fix = *s.location;
    if (!loc.fix.utc_ms) {
      loc.fix.utc_ms =
          static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count());
    }
    install_location_listener(loc);
  } else {
    remove_location_listener();
  }
  return true;
}

}  // namespace host
