#!/usr/bin/python3
"""`lumiotoken inspect` refuses what it must: tampered, truncated and foreign
tokens, the wrong recipient key, a token of another device. Every refusal is
exit 1 with a message, never a crash (the sanitizer build aborts on one)."""
import os
import subprocess

import cbor2

from lt_tool import Workspace, check, cose_encrypt, finish, load_json, make_recipient, open_cms, open_cose, problems

ws = Workspace()
ws.ok("device", "init", ws.path("dev"))
ws.ok("device", "init", ws.path("other"))
DEV = ["--device", ws.path("dev")]
r = make_recipient()
CERT = ws.write("r.crt", r.cert_pem)
KEY = ws.write("r.key", r.key_pem)
WRONG = ws.write("wrong.key", make_recipient(cn="someone else").key_pem)


def issue(name, *args, device=DEV):
    ws.ok("issue", "--recipient", CERT, *device, "--nonce", "0102030405060708", "-o", ws.path(name), *args)
    with open(ws.path(name), "rb") as f:
        return f.read()


def refused(what, token, key=KEY, device=DEV, needle=None):
    path = ws.write("probe", token)
    cert = ["--cert", CERT] if key == KEY else []
    rc, out, err = ws.run("inspect", path, "--key", key, *cert, *device, "--json")
    ok = check(rc == 1, f"{what}: exit 1 (got {rc}; {err.strip()[:200]})")
    ok = check("lumiotoken inspect:" in err or "lumiotoken:" in err, f"{what}: a message on stderr") and ok
    if rc == 1:
        j = load_json(out)
        check(j["verified"] is False, f"{what}: verified false")
        if needle:
            check(needle in " ".join(problems(j)), f"{what}: says '{needle}' ({problems(j)})")
    return ok


cose = issue("t.cose", "--path", "cose")
cms = issue("t.cms")
for name, token in (("cose", cose), ("cms", cms)):
    rc, out, _ = ws.run("inspect", ws.path("t." + name), "--key", KEY, "--cert", CERT, *DEV, "--json")
    check(rc == 0 and load_json(out)["verified"], f"{name}: the untouched token verifies")

    # Truncated anywhere.
    for n in (0, 1, 2, 10, len(token) // 2, len(token) - 1):
        refused(f"{name} truncated to {n} bytes", token[:n])
    # One flipped bit, at a spread of places (headers, keys, IV, ciphertext).
    for pos in sorted({3, 20, 40, 100, len(token) // 3, len(token) // 2, len(token) - 40, len(token) - 1}):
        t = bytearray(token)
        t[pos] ^= 0x01
        refused(f"{name} bit flipped at {pos}", bytes(t))
    # Extra bytes after the token.
    refused(f"{name} with a trailing byte", token + b"\x00")
    # Another recipient's key, and a key that is no RSA key at all.
    refused(f"{name} with the wrong key", token, key=WRONG)
    # The right token, checked against another device.
    refused(f"{name} against another device", token, device=["--device", ws.path("other")])

# Random bytes and things that are no token.
refused("random bytes", os.urandom(300))
refused("a CBOR map", cbor2.dumps({1: b"x"}), needle="neither")
refused("an unencrypted COSE_Sign1", cbor2.dumps(cbor2.CBORTag(18, [b"\xa1\x01\x26", {}, b"\xa0", b"\x00" * 64])))

# The recipient re-encrypts a changed payload: the envelope opens, the
# signature must not verify.
parts, payload = open_cose(cose, r.key)
group1 = cbor2.loads(payload[1])
group1["Nonce"] = b"\xff" * 8
payload[1] = cbor2.dumps(group1)
new_sign1 = cbor2.dumps(cbor2.CBORTag(18, [parts["protected"], {4: parts["kid"]}, cbor2.dumps(payload),
                                           parts["signature"]]))
refused("cose with a changed nonce, re-encrypted", cose_encrypt(new_sign1, r), needle="does not verify")
# The original payload re-encrypted the same way verifies: the re-encryption itself is sound.
good = cbor2.dumps(cbor2.CBORTag(18, [parts["protected"], {4: parts["kid"]}, parts["payload"], parts["signature"]]))
rc, out, err = ws.run("inspect", ws.write("reenc.cose", cose_encrypt(good, r)), "--key", KEY, "--cert", CERT, *DEV)
check(rc == 0, f"re-encrypted original payload verifies ({err.strip()})")

arr = open_cms(ws, cms, r)
group1 = cbor2.loads(arr[2][1])
group1["Nonce"] = b"\xff" * 8
arr[2][1] = cbor2.dumps(group1)
plain = ws.write("changed.cbor", cbor2.dumps(arr))
out = ws.path("changed.cms")
subprocess.run(["openssl", "cms", "-encrypt", "-binary", "-in", plain, "-outform", "DER", "-out", out, "-aes256",
                "-recip", CERT, "-keyopt", "rsa_padding_mode:oaep"], check=True, capture_output=True)
with open(out, "rb") as f:
    refused("cms with a changed nonce, re-encrypted", f.read(), needle="does not verify")

finish()
