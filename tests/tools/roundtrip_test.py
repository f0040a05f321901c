#!/usr/bin/python3
"""issue -> inspect round trips through the real lumiotoken binary, on a
temporary device, for both token forms and the main option combinations,
each token also opened by an independent oracle (cryptography, cbor2, the
openssl command)."""
import json
import os

import cbor2

from lt_tool import (Workspace, check, finish, group_maps, load_json, make_recipient, open_cms, open_cose,
                     point_kid, problems, to_json_form, typed_groups, verify_cose, verify_service)

ws = Workspace()
ws.ok("device", "init", ws.path("dev"))
DEV = ["--device", ws.path("dev")]
r = make_recipient()
CERT = ws.write("r.crt", r.cert_pem)
KEY = ws.write("r.key", r.key_pem)
APP_CERT = make_recipient(cn="com.example.tooltest signing", skid=False)
APP = ws.write("app.der", APP_CERT.cert_der)
KS_PEM = ws.ok("device", "pubkey", "--key-id", "9", *DEV)
TSS_PEM = ws.ok("device", "pubkey", "--service", *DEV)
DEMO_PEM = ws.ok("device", "pubkey", "--key-id", "1", *DEV)
check(ws.ok("device", "pubkey", "--key-id", "11", *DEV) == DEMO_PEM, "key IDs 1 and 11 share the demo key")
with open(ws.path("dev", "device.json")) as f:
    DEVICE_ID = bytes.fromhex(json.load(f)["device_id"][2:])

WARN1 = "Data in this token is simulated"
WARN2 = "This is signed & encrypted with insecure test keys"


def issue(name, *args):
    out = ws.path(name)
    ws.ok("issue", "--recipient", CERT, *DEV, "-o", out, *args)
    with open(out, "rb") as f:
        return f.read()


def inspect(name, *extra):
    # The recipient's certificate binds CMS tokens; the appraisal has its own tests.
    rc, out, err = ws.run("inspect", ws.path(name), "--key", KEY, "--cert", CERT, *DEV, "--trust-demo-key",
                          "--json", "--no-appraisal", *extra)
    j = load_json(out)
    j["groups"] = group_maps(j)
    return rc, j, err


# name, issue arguments, path, what the claims must show (a function of the JSON)
CASES = [
    ("cms-default", ["--nonce", "a1b2c3"], "cms",
     lambda j: j["groups"]["1"]["Nonce"] == "a1b2c3" and "AndroidApp" in j["groups"]["3"]
     and "LicenseeSKID" not in j["groups"]["3"] and "Warn1" not in j["groups"]["4"]),
    ("cose-default", ["--path", "cose", "--nonce", "00ff"], "cose",
     lambda j: j["groups"]["1"]["Nonce"] == "00ff" and j["groups"]["3"]["LicenseeSKID"] == r.skid.hex()
     and len(j["groups"]["4"]["DevID"]) == 32),
    ("cms-simulated", ["--simulated"], "cms",
     lambda j: j["groups"]["4"]["Warn1"] == WARN1 and j["groups"]["1"]["Time"] == 1477777777),
    ("cose-simulated-rawid", ["--path", "cose", "--simulated", "--options", "0x80"], "cose",
     lambda j: j["groups"]["4"]["DevID"] == "000009120606090b" and j["groups"]["4"]["Warn1"] == WARN1),
    ("cose-location", ["--path", "cose", "--location"], "cose",
     lambda j: abs(j["groups"]["3"]["Loc"]["Lat"] - 52.516275) < 1e-6),
    ("cose-app-cert", ["--path", "cose", "--with-app-cert", "--app-cert", APP, "--uid", "4242", "--app-name",
                       "com.example.tooltest"], "cose",
     lambda j: j["groups"]["3"]["AndroidApp"]["UID"] == 4242
     and j["groups"]["3"]["AndroidApp"]["Name"] == "com.example.tooltest"
     and j["groups"]["3"]["AndroidApp"]["Cert"] == APP_CERT.cert_der.hex()),
    ("cms-legacy", ["--legacy-creds"], "cms",
     lambda j: "Time" not in j["groups"]["1"] and "AndroidApp" in j["groups"]["3"]),
    ("cose-ta", ["--path", "cose", "--caller", "ta", "--app-name", "tool_ta"], "cose",
     lambda j: "TA" in j["groups"]["3"] and "AndroidApp" not in j["groups"]["3"] and "Time" in j["groups"]["1"]),
    ("cms-test-keys", ["--test-keys"], "cms",
     lambda j: j["groups"]["4"]["Warn2"] == WARN2 and j["envelope"]["test_mode"]),
    ("cose-demo-key", ["--path", "cose", "--key-id", "1"], "cose",
     lambda j: j["groups"]["4"]["Warn2"] == WARN2 and j["signature"]["kid"].startswith("00")),
    ("cose-demo-key-11", ["--path", "cose", "--key-id", "11"], "cose",
     lambda j: j["signature"]["kid"] == "0b" + DEVICE_ID.hex()),
    ("cms-items", ["--item", "int:Count=-7", "--item", "text:Greeting=hello there", "--item", "bytes:Blob=00:01:02",
                   "--item", "cbor:Arr=83010203", "--item", "int:Big=0x7fffffffffffffff"], "cms",
     lambda j: j["groups"]["1"]["Count"] == -7 and j["groups"]["1"]["Greeting"] == "hello there"
     and j["groups"]["1"]["Blob"] == "000102" and j["groups"]["1"]["Arr"] == [1, 2, 3]
     and j["groups"]["1"]["Big"] == 2**63 - 1),
    ("cose-options-word", ["--options", str((1 << 9) | (1 << 60))], "cose",
     lambda j: "RTIC" not in j["groups"]["3"]),
]

for name, args, path, want in CASES:
    token = issue(name, *args)
    rc, j, err = inspect(name)
    # A published key's signature is shown, never verified, whatever --no-appraisal says.
    published = "--key-id" in args and args[args.index("--key-id") + 1] in ("1", "11")
    check(rc == (1 if published else 0), f"{name}: inspect exits {1 if published else 0} ({err.strip()})")
    check(j["format"] == path and j["verified"] is not published
          and j["signature"]["status"] == ("published-key" if published else "verified"),
          f"{name}: {path} form, {'published key, not verified' if published else 'verified'}")
    try:
        check(want(j), f"{name}: claims as asked ({j['groups']})")
    except (KeyError, TypeError) as e:
        check(False, f"{name}: claims as asked (missing {e}: {j['groups']})")

    # The oracle opens the same bytes and must see what the tool printed.
    if path == "cose":
        parts, payload = open_cose(token, r.key)
        check(parts["recipient_kid"] == r.skid, f"{name}: COSE recipient kid is the SKID")
        check(parts["kid"].hex() == j["signature"]["kid"], f"{name}: kid as the oracle reads it")
        pem = {"1": DEMO_PEM, "11": DEMO_PEM}.get(args[args.index("--key-id") + 1] if "--key-id" in args else "", KS_PEM)
        check(verify_cose(parts, pem), f"{name}: the oracle verifies ES256 with the exported key")
    else:
        arr = open_cms(ws, token, r)
        payload = arr[2]
        check(arr[1][-70000].hex() == j["signature"]["kid"] and arr[1][-70000] == point_kid(TSS_PEM),
              f"{name}: CMS kid is the service key's identifier")
        check(verify_service(arr, r.subject_der, TSS_PEM), f"{name}: the oracle verifies the service signature")
    typed = typed_groups(j)
    for key in ("1", "3", "4"):
        want_map = to_json_form(cbor2.loads(payload[int(key)])) if int(key) in payload else None
        check(typed[key] == want_map, f"{name}: group {key} as cbor2 decodes it, every type kept")
        entries = j["claims"][key]
        check((entries is None) == (int(key) not in payload), f"{name}: group {key} present as in the payload")

# Test keys on the COSE path: key ID 5 only (taken when --key-id is not given, a usage error
# naming both when it says otherwise); the signature is the test value, not verifiable.
rc, out, err = ws.run("issue", "--recipient", CERT, *DEV, "--path", "cose", "--test-keys", "-o", ws.path("x"))
check(rc == 0 and "-path token (signing key ID 5, options 0x2000000000000200)" in out.decode(),
      f"COSE test mode without --key-id: key ID 5 ({rc}, {err.strip()})")
rc, _, err = ws.run("issue", "--recipient", CERT, *DEV, "--path", "cose", "--test-keys", "--key-id", "9", "-o",
                    ws.path("x"))
check(rc == 2 and "--test-keys" in err and "--key-id 9" in err, f"COSE test mode with key ID 9: usage error ({err})")
issue("cose-test", "--path", "cose", "--test-keys", "--key-id", "5")
rc, j, err = inspect("cose-test")
check(rc == 1 and j["verified"] is False and j["envelope"]["test_mode"] and j["groups"]["4"]["Warn2"] == WARN2,
      "COSE test-mode token: decrypted with the test keys, shown, not verified")

# A rich-OS caller without the location permission gets no token.
for perm in (["--no-permissions"], ["--permission", "android.permission.CAMERA"]):
    rc, _, err = ws.run("issue", "--recipient", CERT, *DEV, "--location", *perm, "-o", ws.path("denied"))
    check(rc == 1 and "32: a rich-OS caller without the fine-location permission" in err,
          f"location without permission {perm}: 32, exit 1 ({err.strip()})")
check(not os.path.exists(ws.path("denied")), "no output file after a token failure")

# Too many client items: 33, with its meaning.
big = "bytes:Big=" + "ab" * 40000
rc, _, err = ws.run("issue", "--recipient", CERT, *DEV, "--item", big, "--item", big, "-o", ws.path("big"))
check(rc == 1 and "33: client items exceed 65536 bytes" in err, f"items above 65536 bytes: 33 ({err.strip()})")

# Standard output and standard input.
rc, token, err = ws.run("issue", "--recipient", CERT, *DEV, "--nonce", "01", "-o", "-")
check(rc == 0 and token[:1] == b"\x30" and "issued" in err, "-o - writes the token to standard output")
rc, out, err = ws.run("inspect", "-", "--key", KEY, "--cert", CERT, *DEV, "--json", stdin=token)
check(rc == 0 and group_maps(load_json(out))["1"]["Nonce"] == "01", "inspect - reads standard input")

# The human report shows the warnings prominently and the claims readably.
issue("human", "--simulated", "--path", "cose", "--key-id", "1", "--nonce", "beef")
rc, out, err = ws.run("inspect", ws.path("human"), "--key", KEY, *DEV, "--trust-demo-key")
out = out.decode()
check(rc == 1, "a demo-key token is never affirmed: exit 1")
check("!! WARNING the token says (Warn1): " + WARN1 in out and "!! WARNING the token says (Warn2): " + WARN2 in out,
      "warnings shown prominently")
check("!! WARNING signed by a published key" in out, "the published demo key is a warning of the verifier's own")
check("signature: valid, but by a PUBLISHED KEY" in out and "Nonce: h'beef'" in out and "(2016-10-29T21:49:37Z)" in out,
      "human report: published-key signature, nonce and time readable")

# A certificate-carrying key file and --cert give the subject for a recipient that is not self-signed.
ca = make_recipient(cn="tool test CA")
leaf = make_recipient(cn="tool test leaf", issuer_key=ca.key, issuer_cn="tool test CA")
ws.write("leaf.crt", leaf.cert_pem)
ws.write("leaf.key", leaf.key_pem)
ws.write("leaf-both.pem", leaf.key_pem + leaf.cert_pem)
ws.ok("issue", "--recipient", ws.path("leaf.crt"), *DEV, "-o", ws.path("leaf.cms"))
rc, out, err = ws.run("inspect", ws.path("leaf.cms"), "--key", ws.path("leaf.key"), *DEV, "--json")
check(rc == 1 and "--cert" in " ".join(problems(load_json(out))), "not self-signed, no certificate: asks for --cert")
for extra in (["--cert", ws.path("leaf.crt")], []):
    keyfile = ws.path("leaf.key") if extra else ws.path("leaf-both.pem")
    rc, out, err = ws.run("inspect", ws.path("leaf.cms"), "--key", keyfile, *DEV, "--json", *extra)
    j = load_json(out)
    check(rc == 0 and j["verified"] and j["binding"]["status"] == "verified",
          f"subject from {'--cert' if extra else 'the key file'}: verified and bound")

# The default device: no --device at all, made on first use.
rc, out, err = ws.run("issue", "--recipient", CERT, "--path", "cose", "-o", ws.path("default.cose"))
check(rc == 0, "issue on the default device")
rc, out, err = ws.run("inspect", ws.path("default.cose"), "--key", KEY, "--json", "--no-appraisal")
check(rc == 2 and "name the keys to trust" in err, "inspect trusts no key it is not told of: a usage error")
rc, out, err = ws.run("inspect", ws.path("default.cose"), "--key", KEY, "--json", "--no-appraisal",
                      "--device", ws.path("state", "lumiotoken"))
check(rc == 0 and load_json(out)["verified"], "inspect with the default device named")
check(os.path.isfile(ws.path("state", "lumiotoken", "device.json")),
      "the default device lives in $XDG_STATE_HOME/lumiotoken")

# ---- inspect --payload: the decrypted, still signed content, for other tools -----------------
payload = ws.path("sign1.cbor")
tok = issue("payload.cose", "--path", "cose")
rc, _, err = ws.run("inspect", ws.path("payload.cose"), "--key", KEY, "--cert", CERT, *DEV, "--payload", payload)
with open(payload, "rb") as f:
    sign1 = f.read()
parts, _ = open_cose(tok, r.key)
got = cbor2.loads(sign1)
check(rc == 0 and got.tag == 18 and got.value == [parts["protected"], {4: parts["kid"]}, parts["payload"],
                                                  parts["signature"]],
      f"--payload, COSE: the COSE_Sign1 the independent opener finds ({rc}, {err.strip()})")
check(verify_cose({"protected": got.value[0], "payload": got.value[2], "signature": got.value[3]}, KS_PEM),
      "--payload, COSE: its signature verifies with the device key, by cryptography")
tok = issue("payload.cms")
rc, _, err = ws.run("inspect", ws.path("payload.cms"), "--key", KEY, "--cert", CERT, *DEV, "--payload", payload)
with open(payload, "rb") as f:
    check(rc == 0 and cbor2.loads(f.read()) == open_cms(ws, tok, r),
          f"--payload, CMS: the service-signed array openssl finds ({rc}, {err.strip()})")
other = make_recipient(cn="someone else")
os.remove(payload)
rc, _, err = ws.run("inspect", ws.path("payload.cose"), "--key", ws.write("other.key", other.key_pem), *DEV,
                    "--payload", payload)
check(rc == 1 and not os.path.exists(payload) and
      f"lumiotoken inspect: --payload {payload}: not written, the token did not open\n" in err,
      f"--payload for a token another key cannot open: nothing written ({err.strip()})")
rc, _, err = ws.run("inspect", ws.path("payload.cose"), "--key", KEY, *DEV, "--payload", "-")
check(rc == 2 and "--payload -: the report takes standard output" in err, "--payload -: a usage error")

finish()
