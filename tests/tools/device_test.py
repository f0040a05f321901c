#!/usr/bin/python3
"""The emulated device as a user meets it: device init / show / pubkey, the
default device in the state directory, device.json values reaching the
token, secrets kept private, and malformed device.json named by field."""
import json
import os
import stat

import cbor2

from lt_tool import Workspace, check, finish, group_maps, load_json, make_recipient

ws = Workspace()
DEV = ws.path("dev")
r = make_recipient()
CERT = ws.write("r.crt", r.cert_pem)
KEY = ws.write("r.key", r.key_pem)


def mode(p):
    return stat.S_IMODE(os.stat(p).st_mode)


# ---- init ----------------------------------------------------------------------
ws.ok("device", "init", DEV)
secrets = {name: os.path.join(DEV, "secrets", name)
           for name in ("key_service.secret", "token_signing.pem", "secure_channel.key")}
check(mode(os.path.join(DEV, "secrets")) == 0o700 and mode(os.path.join(DEV, "sfs")) == 0o700,
      "secrets/ and sfs/ are 0700")
for name, p in secrets.items():
    check(os.path.isfile(p) and mode(p) == 0o600, f"{name} exists with 0600")
check(os.path.getsize(secrets["key_service.secret"]) == 32 and os.path.getsize(secrets["secure_channel.key"]) == 32,
      "32-byte secrets")
with open(os.path.join(DEV, "device.json")) as f:
    facts = json.load(f)
for field in ("hw_id", "hw_version", "oem_id", "pk_hash", "os_version", "fw_version", "device_id", "fuses",
              "oem_properties", "rtic_report", "location"):
    check(field in facts, f"device.json has {field}")
ws.ok("device", "init", ws.path("dev2"))
with open(ws.path("dev2", "device.json")) as f:
    check(json.load(f)["device_id"] != facts["device_id"], "each new device gets its own device ID")
with open(ws.path("dev2", "secrets", "key_service.secret"), "rb") as a, open(secrets["key_service.secret"], "rb") as b:
    check(a.read() != b.read(), "each new device gets fresh secrets")
rc, _, err = ws.run("device", "init", DEV)
check(rc == 1 and "already holds a device" in err, "init over a device: exit 1, nothing replaced")

# ---- show and pubkey: public things only -----------------------------------------------
out = ws.ok("device", "show", "--device", DEV).decode()
check(facts["device_id"] in out and "kid 09" + facts["device_id"][2:] in out and "token signing service (CMS path): kid" in out,
      "show: the facts and the key identifiers")
for name, p in secrets.items():
    with open(p, "rb") as f:
        data = f.read()
    body = data if name.endswith(".pem") else data.hex().encode()
    leak = [body[i:i + 16] for i in range(0, len(body) - 16, 16) if body[i:i + 16] in out.encode()]
    check(not leak and (name.endswith(".pem") or data.hex() not in out), f"show never prints {name}")
pem9 = ws.ok("device", "pubkey", "--key-id", "9", "--device", DEV)
pem9b = ws.ok("device", "pubkey", "--key-id", "9", "--device", ws.path("dev2"))
check(pem9.startswith(b"-----BEGIN PUBLIC KEY-----") and pem9 != pem9b, "key ID 9: a PEM key of this device")
check(ws.ok("device", "pubkey", "--key-id", "9", "--device", DEV) == pem9, "the key-service key is stable")
rc, _, err = ws.run("device", "pubkey", "--key-id", "10", "--device", DEV)
check(rc == 1 and "43" in err and "4096" in err, f"key ID 10: no module sequence (43) ({err.strip()})")
rc, _, err = ws.run("device", "pubkey", "--key-id", "5", "--device", DEV)
check(rc == 1 and "null test key" in err, f"key ID 5: the null test key has no usable public key ({err.strip()})")
os.remove(secrets["token_signing.pem"])
rc, _, err = ws.run("device", "pubkey", "--service", "--device", DEV)
check(rc == 1 and "token_signing.pem" in err and "missing" in err, "a missing secret is an error, not remade")
check(not os.path.exists(secrets["token_signing.pem"]), "pubkey does not make secrets")
rc, _, err = ws.run("issue", "--recipient", CERT, "--device", DEV, "-o", ws.path("remade.cms"))
check(rc == 1 and "token_signing.pem" in err and "missing" in err and not os.path.exists(ws.path("remade.cms")),
      f"issue refuses a device whose secret is gone ({err.strip()})")
check(not os.path.exists(secrets["token_signing.pem"]), "issue does not make secrets either")

# ---- device.json reaches the token -------------------------------------------------------
custom = ws.path("custom")
ws.ok("device", "init", custom)
facts = {
    "hw_id": "0x00c0ffee", "hw_version": 0x00030002, "oem_id": "77", "pk_hash": "ab" * 48,
    "os_version": "TZ.TEST.1", "fw_version": "BSP.TEST.2", "device_id": "0x1122334455667788",
    "fuses": {"0x00780350": "0x1"}, "oem_properties": {"OEM_PRAX_force_disable_features": ["alpha"]},
    "rtic_report": cbor2.dumps({"integrity": False, "custom": 1}).hex(),
    "location": {"latitude": -33.8568, "longitude": 151.2153, "accuracy": 4.0, "technology": 2, "utc_ms": 1700000000000},
}
with open(os.path.join(custom, "device.json"), "w") as f:
    json.dump(facts, f)
CUSTOM = ["--device", custom]
ws.ok("issue", "--recipient", CERT, *CUSTOM, "--path", "cose", "--options", "0x80", "--location", "-o", ws.path("c.cose"))
j = load_json(ws.ok("inspect", ws.path("c.cose"), "--key", KEY, *CUSTOM, "--json", "--no-appraisal"))
g4, g3 = group_maps(j)["4"], group_maps(j)["3"]
check(g4["HWVers"] == 0x00030002 and g4["OEMIDs"] == {"Int": 77, "PKHash": "ab" * 48}, "hardware facts")
check(g4["VAELVersion"] == "TZ.TEST.1" and g4["FWVersion"] == "BSP.TEST.2", "version strings")
check(g4["DevID"] == "1122334455667788", "raw device ID (options bit 7)")
check(j["signature"]["kid"] == "091122334455667788", "key identifier of key ID 9 names the device")
check(g3["RTIC"] == {"integrity": False, "custom": 1}, "the runtime-integrity report")
loc = g3.get("Loc", {})
check(abs(loc.get("Lat", 0) + 33.8568) < 1e-9 and abs(loc.get("Long", 0) - 151.2153) < 1e-9
      and loc.get("Tech") == 2 and loc.get("Time") == 1700000000, f"the location fix ({loc})")
# The derived device ID: stable for one recipient on one device, with a 0600 salt file.
ids = []
for i in range(2):
    ws.ok("issue", "--recipient", CERT, *CUSTOM, "--path", "cose", "-o", ws.path("d.cose"))
    ids.append(load_json(ws.ok("inspect", ws.path("d.cose"), "--key", KEY, *CUSTOM, "--json", "--no-appraisal"))["claims"]["4"][1]["value"]["bytes"])
salt = os.path.join(custom, "sfs", "vendor", "data", "salt.txt")
check(ids[0] == ids[1] and len(ids[0]) == 32, "the derived DevID is stable")
check(os.path.getsize(salt) == 16 and mode(salt) == 0o600, "the salt file: 16 bytes, 0600")
# Without a fix, --location yields no location claim.
facts["location"] = None
with open(os.path.join(custom, "device.json"), "w") as f:
    json.dump(facts, f)
ws.ok("issue", "--recipient", CERT, *CUSTOM, "--location", "-o", ws.path("n.cms"))
j = load_json(ws.ok("inspect", ws.path("n.cms"), "--key", KEY, *CUSTOM, "--json", "--no-appraisal"))
check("Loc" not in group_maps(j)["3"], "no fix on the device: no Loc claim")

# ---- malformed device.json: the field is named, every command refuses ----------------------
BAD = [
    ("{", "not valid JSON"),
    ("[]", "object"),
    ('{"hw_version": -1}', '"hw_version"'),
    ('{"hw_version": 4294967296}', '"hw_version"'),
    ('{"oem_id": "0xzz"}', '"oem_id"'),
    ('{"hw_id": true}', '"hw_id"'),
    ('{"device_id": 1.5}', '"device_id"'),
    ('{"pk_hash": "abc"}', '"pk_hash"'),
    ('{"os_version": 5}', '"os_version"'),
    ('{"fuses": {"row": "0x1"}}', '"fuses.row"'),
    ('{"fuses": {"0x10": "x"}}', '"fuses.0x10"'),
    ('{"oem_properties": {"P": [1]}}', '"oem_properties.P[0]"'),
    ('{"oem_properties": {"P": {"type": 17}}}', '"oem_properties.P.data"'),
    ('{"rtic_report": 12}', '"rtic_report"'),
    ('{"location": {"latitude": "north"}}', '"location.latitude"'),
    ('{"location": {"height": 3}}', '"location.height"'),
    ('{"location": 5}', '"location"'),
    ('{"hw_versoin": 1}', '"hw_versoin": unknown field'),
]
bad = ws.path("bad")
ws.ok("device", "init", bad)
for text, needle in BAD:
    with open(os.path.join(bad, "device.json"), "w") as f:
        f.write(text)
    for cmd in (["device", "show"], ["issue", "--recipient", CERT, "-o", ws.path("never")],
                ["inspect", ws.path("c.cose"), "--key", KEY]):
        rc, _, err = ws.run(*cmd, "--device", bad)
        check(rc == 1 and "device.json" in err and needle in err, f"{text} / {cmd[0]}: names {needle} ({err.strip()})")
check(not os.path.exists(ws.path("never")), "no token from a malformed device")

# ---- the default device ----------------------------------------------------------------
state = os.path.join(ws.env["XDG_STATE_HOME"], "lumiotoken")
check(not os.path.exists(state), "no default device before first use")
out = ws.ok("device", "show").decode()
check("the default device" in out and os.path.isfile(os.path.join(state, "device.json")),
      "first use makes the default device in $XDG_STATE_HOME/lumiotoken")
check(mode(state) == 0o700, "the default device's directory is private")
ws.env.pop("XDG_STATE_HOME")
ws.ok("device", "show")
check(os.path.isfile(os.path.join(ws.env["HOME"], ".local", "state", "lumiotoken", "device.json")),
      "without XDG_STATE_HOME: ~/.local/state/lumiotoken")
ws.env["XDG_STATE_HOME"] = "relative/dir"
ws.ok("device", "show")
check(not os.path.exists(os.path.join(os.getcwd(), "relative")), "a relative XDG_STATE_HOME is not used")
ws.env.pop("HOME")
ws.env.pop("XDG_STATE_HOME")
rc, _, err = ws.run("device", "show")
check(rc == 1 and "default device" in err, "no HOME and no XDG_STATE_HOME: a clear error")

# ---- show on a broken device: every part with its state, exit 1 naming each broken one --------
import shutil  # noqa: E402
BROKEN = ws.path("broken")
ws.ok("device", "init", BROKEN)
os.remove(os.path.join(BROKEN, "secrets", "key_service.secret"))
with open(os.path.join(BROKEN, "secrets", "secure_channel.key"), "wb") as f:
    f.write(b"\x01" * 31)
rc, out, err = ws.run("device", "show", "--device", BROKEN)
out = out.decode()
for line in (f"device {BROKEN}\n", "lock: held by this command (no other process had it)\n", "device.json:\n",
             f"secure storage: {BROKEN}/sfs (0700; salt absent: the first token with a derived DevID makes it)\n",
             f"secrets (never shown) in {BROKEN}/secrets (0700):\n", "  key_service.secret (missing)\n",
             "  token_signing.pem (0600)\n", "  secure_channel.key (0600; 31 bytes, not 32)\n",
             "signing keys: not listed, the device is not usable (2 problems)\n"):
    check(line in out, f"broken device: show lists {line.strip()!r}")
check(rc == 1 and err == f"lumiotoken device show: {BROKEN}/secrets/key_service.secret: missing\n"
      f"lumiotoken device show: {BROKEN}/secrets/secure_channel.key: 0600; 31 bytes, not 32\n",
      f"broken device: exit 1, each broken part named ({rc}, {err})")
rc, out, _ = ws.run("device", "show", "--device", BROKEN, "--json")
j = load_json(out)
check(rc == 1 and j["usable"] is False and j["signing_keys"] is None and len(j["problems"]) == 2
      and j["secrets"]["files"]["key_service.secret"] == {"file": f"{BROKEN}/secrets/key_service.secret",
                                                          "state": "missing", "ok": False}
      and j["secrets"]["files"]["token_signing.pem"]["ok"] is True
      and j["device_json"]["facts"]["device_id"] is not None, f"broken device, --json: every part ({j})")
with open(os.path.join(BROKEN, "device.json"), "w") as f:
    f.write('{"hw_version": "seven"}')
rc, out, err = ws.run("device", "show", "--device", BROKEN)
check(rc == 1 and "device.json: broken: " in out.decode() and "secure_channel.key (0600; 31 bytes, not 32)" in
      out.decode() and f"lumiotoken device show: {BROKEN}/device.json: " in err,
      f"a broken device.json does not hide the other parts ({err.strip()})")
shutil.rmtree(os.path.join(BROKEN, "secrets"))
rc, out, err = ws.run("device", "show", "--device", BROKEN)
check(rc == 1 and f"secrets (never shown) in {BROKEN}/secrets (missing):" in out.decode()
      and "  token_signing.pem (missing)" in out.decode(), "no secrets/ at all: said, each secret missing")

# A sound device in JSON: its keys, and no problems.
SOUND = ws.path("sound")
ws.ok("device", "init", SOUND)
with open(os.path.join(SOUND, "device.json")) as f:
    sound_id = json.load(f)["device_id"]
rc, out, _ = ws.run("device", "show", "--device", SOUND, "--json")
j = load_json(out)
check(rc == 0 and j["usable"] and j["problems"] == [] and j["signing_keys"][0]["key_id"] == 9
      and j["signing_keys"][0]["kid"] == "09" + sound_id[2:] and j["token_signing_kid"],
      f"show --json: the keys of a sound device ({j.get('problems')})")

# ---- issue --json: what was issued ------------------------------------------------------
rc, out, err = ws.run("issue", "--recipient", CERT, "--device", SOUND, "--path", "cose", "--json", "-o",
                      ws.path("j.tok"))
j = load_json(out)
check(rc == 0 and j == {"path": "cose", "options": "0x200", "key_id": 9, "size": os.path.getsize(ws.path("j.tok")),
                        "device": SOUND, "output": ws.path("j.tok")}, f"issue --json ({j})")
rc, out, err = ws.run("issue", "--recipient", CERT, "--device", SOUND, "--json", "-o", "-")
j = json.loads(err)
check(rc == 0 and j["path"] == "cms" and j["size"] == len(out) and j["output"] == "-",
      "issue --json -o -: the token on standard output, the JSON on standard error")

finish()
