#!/usr/bin/python3
"""The relying party's side of `lumiotoken inspect`, tried the way an
attacker or a new user would: tokens the TA makes that must verify, tokens
built independently (cryptography, cbor2, the openssl command) that must be
refused with the reason named, tokens made for another recipient, tokens
signed by the published demo key, labels that try to forge the report,
declared sizes that try to exhaust memory, and the appraisal."""
import hashlib
import json
import os
import subprocess

import cbor2
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature

from lt_tool import (SOURCE_DIR, TOOL, Workspace, check, cose_encrypt, finish, group_maps, load_json,
                     make_recipient, open_cms, open_cose, problems)

ws = Workspace()
ws.ok("device", "init", ws.path("dev"))
DEV = ["--device", ws.path("dev")]
# The device's keys as a relying party in production holds them: exported
# files (--production refuses an emulated device's directory).
K9 = ws.write("k9.pem", ws.ok("device", "pubkey", "--key-id", "9", *DEV))
TSS = ws.write("tss.pem", ws.ok("device", "pubkey", "--service", *DEV))
with open(ws.path("dev", "device.json")) as f:
    DEVICE_ID = int(json.load(f)["device_id"], 0)
PROD = ["--trust-kid", f"09{DEVICE_ID:016x}={K9}", "--trust", TSS]
X = make_recipient(cn="recipient X", serial=0x58)
Y = make_recipient(cn="recipient Y", serial=0x59)
X_CERT, X_KEY = ws.write("x.crt", X.cert_pem), ws.write("x.key", X.key_pem)
Y_CERT, Y_KEY = ws.write("y.crt", Y.cert_pem), ws.write("y.key", Y.key_pem)

with open(os.path.join(SOURCE_DIR, "config", "demo_sign_private.bin"), "rb") as f:
    DEMO = ec.derive_private_key(int.from_bytes(f.read(), "big"), ec.SECP256R1())
DEMO_POINT = DEMO.public_key().public_numbers()
DEMO_KID = b"\x00" + hashlib.sha1(b"\x04" + DEMO_POINT.x.to_bytes(32, "big") + DEMO_POINT.y.to_bytes(32, "big")).digest()


def issue(name, recipient_cert, *args):
    ws.ok("issue", "--recipient", recipient_cert, *DEV, "-o", ws.path(name), *args)
    with open(ws.path(name), "rb") as f:
        return f.read()


def inspect(token, key=X_KEY, cert=X_CERT, *extra):
    path = ws.write("probe.tok", token) if isinstance(token, bytes) else token
    keys = PROD if "--production" in extra else [*DEV, "--trust-demo-key"]
    args = ["inspect", path, "--key", key, *keys, "--json", *extra]
    if cert:
        args += ["--cert", cert]
    rc, out, err = ws.run(*args)
    return rc, load_json(out) if out else None, err


def sign1(protected, unprotected, payload, key=DEMO):
    tbs = cbor2.dumps(["Signature1", protected, b"", payload])
    r, s = decode_dss_signature(key.sign(tbs, ec.ECDSA(hashes.SHA256())))
    return protected, unprotected, payload, r.to_bytes(32, "big") + s.to_bytes(32, "big")


def encode_sign1(parts):
    return cbor2.dumps(cbor2.CBORTag(18, list(parts)))


def payload_map(g1=None, g3=None, g4=None):
    m = {}
    for k, g in ((1, g1), (3, g3), (4, g4)):
        if g is not None:
            m[k] = cbor2.dumps(g)
    return cbor2.dumps(m)


# ---- The TA's own valid tokens verify ------------------------------------
# The options word is a u64: its top bit is a valid (if meaningless) option.
issue("u64.cms", X_CERT, "--options", "0x8000000000000000", "--nonce", "01")
rc, j, err = inspect(ws.path("u64.cms"), X_KEY, X_CERT, "--no-appraisal")
check(rc == 0 and j["verified"] and j["signature"]["signed_options"] == "0x8000000000000100",
      f"CMS token with options 0x8000000000000000 verifies ({err.strip()})")
# A client item nested 10 deep.
issue("deep.cose", X_CERT, "--path", "cose", "--item", "cbor:Deep=" + "81" * 10 + "01")
rc, j, err = inspect(ws.path("deep.cose"), X_KEY, X_CERT, "--no-appraisal")
deep = group_maps(j)["1"].get("Deep") if j else None
check(rc == 0 and j["verified"] and deep == [[[[[[[[[[1]]]]]]]]]],
      f"an item nested 10 deep verifies and shows whole ({err.strip()})")

# ---- Malformed COSE headers are refused, the label named -------------------


def repeated_kid():
    """{4: h'00', 4: kid} as the unprotected header: cbor2 cannot write it."""
    prot, _, pl, sig = sign1(b"\xa1\x01\x26", {}, parts["payload"])
    unprot = b"\xa2\x04\x41\x00\x04" + cbor2.dumps(DEMO_KID)
    return b"\xd2\x84" + cbor2.dumps(prot) + unprot + cbor2.dumps(pl) + cbor2.dumps(sig)


good = issue("good.cose", X_CERT, "--path", "cose", "--key-id", "1", "--nonce", "ab")
parts, payload = open_cose(good, X.key)
CASES = [
    ("Sign1 protected header repeats alg", cose_encrypt(encode_sign1(sign1(b"\xa2\x01\x26\x01\x26", {4: DEMO_KID},
                                                                          parts["payload"])), X),
     "COSE_Sign1 protected header repeats label 1"),
    ("Sign1 alg in both buckets", cose_encrypt(encode_sign1(sign1(b"\xa1\x01\x26", {1: -7, 4: DEMO_KID},
                                                                 parts["payload"])), X),
     "COSE_Sign1 header has label 1 in both"),
    ("Sign1 unprotected repeats kid", cose_encrypt(repeated_kid(), X),
     "COSE_Sign1 unprotected header repeats label 4"),
    ("content protected header repeats alg", cose_encrypt(encode_sign1(sign1(b"\xa1\x01\x26", {4: DEMO_KID},
                                                                            parts["payload"])), X,
                                                          prot=b"\xa2\x01\x03\x01\x03"),
     "COSE_Encrypt protected header repeats label 1"),
    ("content alg in both buckets", cose_encrypt(encode_sign1(sign1(b"\xa1\x01\x26", {4: DEMO_KID},
                                                                   parts["payload"])), X, unprot_extra={1: 3}),
     "COSE_Encrypt header has label 1 in both"),
    ("recipient alg unprotected", cose_encrypt(encode_sign1(sign1(b"\xa1\x01\x26", {4: DEMO_KID},
                                                                 parts["payload"])), X, rprot=b"",
                                               runprot={1: -41, 4: X.skid}),
     "recipient algorithm (-41) is in the unprotected header"),
]
for what, token, needle in CASES:
    rc, j, err = inspect(token, X_KEY, X_CERT, "--no-appraisal")
    check(rc == 1 and j and not j["verified"] and needle in (j["error"] or ""),
          f"{what}: exit 1, '{needle}' ({j and j['error']})")
# The same construction with well-formed headers verifies: the refusals above are the headers'.
rc, j, err = inspect(cose_encrypt(encode_sign1(sign1(b"\xa1\x01\x26", {4: DEMO_KID}, parts["payload"])), X),
                     X_KEY, X_CERT, "--no-appraisal")
check(rc == 1 and j["signature"]["status"] == "published-key" and not j["verified"] and j["error"] is None,
      f"well-formed control token: the published key's signature holds, not verified ({err})")

# An indefinite-length COSE_Sign1 is valid CBOR: the same signature verifies.
issued = issue("dev.cose", X_CERT, "--path", "cose")
parts9, _ = open_cose(issued, X.key)
indef = (b"\xd2\x9f" + b"".join(cbor2.dumps(x) for x in (parts9["protected"], {4: parts9["kid"]},
                                                         parts9["payload"], parts9["signature"])) + b"\xff")
rc, j, err = inspect(cose_encrypt(indef, X), X_KEY, X_CERT, "--no-appraisal")
check(rc == 0 and j["signature"]["status"] == "verified", f"indefinite-length COSE_Sign1 verifies ({err.strip()})")

# ---- Bound to its recipient ------------------------------------------------
# COSE: X re-encrypts its own signed token for Y.
for_y = cose_encrypt(encode_sign1((parts9["protected"], {4: parts9["kid"]}, parts9["payload"],
                                   parts9["signature"])), Y)
for cert in (Y_CERT, None):
    rc, j, err = inspect(for_y, Y_KEY, cert)
    check(rc == 1 and j["binding"]["status"] == "mismatch" and "another recipient" in (j["error"] or ""),
          f"COSE token of X re-encrypted for Y (cert {cert is not None}): refused as another recipient's "
          f"({j and j['error']})")
# CMS: X re-envelopes its token for Y, with a decoy first recipient naming X.
cms_x = issue("x.cms", X_CERT, "--nonce", "0a0b")
arr = open_cms(ws, cms_x, X)
plain = ws.write("x-plain.cbor", cbor2.dumps(arr))


def envelope(*recips, extra=()):
    out = ws.path("re.cms")
    args = ["openssl", "cms", "-encrypt", "-binary", "-in", plain, "-outform", "DER", "-out", out, "-aes256",
            *extra]
    for r in recips:
        args += ["-recip", r, "-keyopt", "rsa_padding_mode:oaep"]
    subprocess.run(args, check=True, capture_output=True)
    with open(out, "rb") as f:
        return f.read()


decoy = envelope(X_CERT, Y_CERT)
rc, j, err = inspect(decoy, Y_KEY, Y_CERT)
check(rc == 1 and j["binding"]["status"] == "mismatch" and not j["verified"] and "recipient X" in j["error"],
      f"CMS token of X with a decoy recipient, opened by Y with --cert: refused as X's ({j and j['error']})")
rc, j, err = inspect(decoy, Y_KEY, None)
check(rc == 1 and not j["verified"] and j["binding"]["status"] == "mismatch"
      and (j["error"] or "").startswith("not bound: the token was made for another key"),
      f"the same without a certificate: not bound, by the signed LicenseeKey ({j and j['error']})")
# The recipient forms OpenSSL writes open (SKID-named recipients); BER with
# indefinite lengths is not the DER the TA writes, and is refused by name.
token = envelope(X_CERT, extra=["-keyid"])
rc, j, err = inspect(token, X_KEY, X_CERT)
check(rc == 0 and j["verified"] and j["binding"]["status"] == "verified"
      and j["appraisal"]["status"] == "affirming", f"CMS subject-key-identifier recipient: opened, verified, bound "
      f"({err.strip()})")
token = envelope(X_CERT, extra=["-stream"])
check(b"\x80" in token[:4], "the streamed envelope uses an indefinite length")
rc, j, err = inspect(token, X_KEY, X_CERT)
check(rc == 1 and not j["verified"] and "not one DER element" in (j["error"] or ""),
      f"CMS BER with indefinite lengths: refused as not DER ({j and j['error']})")

# The service-signed layer's header buckets follow the same rules, checked
# before its signature: nothing authenticates them yet, so they fail as any
# other content that does not open.
check(arr[0][:1] == b"\xa3", "the service's protected header is a map of three")
for what, signed, needle in (
        ("repeats the options", [b"\xa4" + arr[0][1:] + b"\x3a\x00\x01\x11\x70\x00", *arr[1:]],
         "does not open with this recipient key"),
        ("alg in both buckets", [arr[0], {**arr[1], 1: -7}, *arr[2:]], "does not open with this recipient key")):
    ws.write("x-plain.cbor", cbor2.dumps(signed))
    rc, j, err = inspect(envelope(X_CERT), X_KEY, X_CERT)
    check(rc == 1 and not j["verified"] and needle in (j["error"] or ""), f"CMS layer {what}: '{needle}' ({j['error']})")
ws.write("x-plain.cbor", cbor2.dumps(arr))

# ---- No decryption oracle ---------------------------------------------------
# Envelopes built by hand (DER), with a content key we chose and know: every
# failure from the key transport on gives the same bytes on every output,
# so that a service passing the message on tells an attacker nothing.
def der(tag, content):
    n = len(content)
    head = bytes([n]) if n < 0x80 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag]) + head + content


OID_ENVELOPED = bytes.fromhex("06092a864886f70d010703")
OID_DATA = bytes.fromhex("06092a864886f70d010701")
ALG_OAEP = bytes.fromhex("300d06092a864886f70d0101073000")
ALG_PKCS1 = bytes.fromhex("300d06092a864886f70d0101010500")
OID_AES256 = bytes.fromhex("060960864801650304012a")
OID_AES128 = bytes.fromhex("0609608648016503040102")
OID_3DES = bytes.fromhex("06082a864886f70d0307")
OAEP1 = padding.OAEP(mgf=padding.MGF1(hashes.SHA1()), algorithm=hashes.SHA1(), label=None)


def cms_token(ek, ct, iv, key_alg=ALG_OAEP, content_oid=OID_AES256, recipient=X):
    rid = der(0x30, recipient.issuer_der + der(0x02, recipient.cert.serial_number.to_bytes(1, "big")))
    ktri = der(0x30, der(0x02, b"\x00") + rid + key_alg + der(0x04, ek))
    eci = der(0x30, OID_DATA + der(0x30, content_oid + der(0x04, iv)) + der(0x80, ct))
    env = der(0x30, der(0x02, b"\x00") + der(0x31, ktri) + eci)
    return der(0x30, OID_ENVELOPED + der(0xA0, env))


def cbc(key, iv, data, pad=True):
    from cryptography.hazmat.primitives import padding as sympad
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    if pad:
        p = sympad.PKCS7(128).padder()
        data = p.update(data) + p.finalize()
    e = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return e.update(data) + e.finalize()


def outputs(token):
    """Everything a caller of inspect sees, for one token at one path."""
    p = ws.write("oracle.tok", token)
    return [ws.run("inspect", p, "--key", X_KEY, "--cert", X_CERT, *DEV, *fmt) for fmt in (["--json"], [])]


cek, iv = os.urandom(32), os.urandom(16)
ek = X.key.public_key().encrypt(cek, OAEP1)
good_plain = cbor2.dumps(arr)
control = cms_token(ek, cbc(cek, iv, good_plain), iv)
rc, j, err = inspect(control, X_KEY, X_CERT)
check(rc == 0 and j["verified"], f"a hand-built envelope of the TA's form opens and verifies ({err.strip()})")
flipped_iv = bytes([iv[0] ^ 1]) + iv[1:]
ORACLE = {
    "broken CBC padding": cms_token(ek, cbc(cek, iv, good_plain[:32], pad=False), iv),
    "intact padding, content not CBOR": cms_token(ek, cbc(cek, iv, b"\xff" * 40), iv),
    "changed IV": cms_token(ek, cbc(cek, iv, good_plain), flipped_iv),
    "random encrypted key": cms_token(os.urandom(255) + b"\x00", cbc(cek, iv, good_plain), iv),
    "a valid OAEP key of 16 bytes": cms_token(X.key.public_key().encrypt(cek[:16], OAEP1), cbc(cek, iv, good_plain), iv),
    "content of another form": cms_token(ek, cbc(cek, iv, cbor2.dumps([1, 2, 3, 4])), iv),
}
seen = {what: outputs(t) for what, t in ORACLE.items()}
first = next(iter(seen.values()))
for what, out in seen.items():
    check(out == first, f"CMS {what}: byte-identical exit status, JSON, report and message")
_, j_out, _ = first[0]
j_first = load_json(j_out)
check(first[0][0] == 1 and "does not open with this recipient key" in j_first["error"]
      and j_first["error_step"] == "envelope", f"the one message ({j_first['error']})")
# PKCS#1 v1.5 key transport (the three messages OpenSSL's CMS told apart) is
# refused by its name before any private-key operation: the same for all.
pkcs1 = [cms_token(e, cbc(cek, iv, good_plain), iv, key_alg=ALG_PKCS1) for e in (
    os.urandom(256), X.key.public_key().encrypt(cek[:16], padding.PKCS1v15()),
    X.key.public_key().encrypt(cek, padding.PKCS1v15()))]
p1 = [outputs(t) for t in pkcs1]
check(p1[0] == p1[1] == p1[2] and "rsaEncryption" in load_json(p1[0][0][1])["error"],
      f"PKCS#1 v1.5 key transport: refused by name, identically ({load_json(p1[0][0][1])['error']})")
for what, token, needle in (
        ("OAEP with 3DES", cms_token(ek, b"\x00" * 16, b"\x00" * 8, content_oid=OID_3DES), "des-ede3-cbc"),
        ("OAEP with AES-128", cms_token(ek, b"\x00" * 16, iv, content_oid=OID_AES128), "aes-128-cbc")):
    rc, j, err = inspect(token, X_KEY, X_CERT)
    check(rc == 1 and needle.lower() in j["error"].lower() and "not AES-256-CBC" in j["error"],
          f"CMS {what}: refused, the algorithm found named ({j['error']})")
# The COSE path: a wrong content key and a tampered ciphertext look alike.
good9 = issue("oracle.cose", X_CERT, "--path", "cose")
msg = cbor2.loads(good9)
wrong_key = cbor2.CBORTag(96, [msg.value[0], msg.value[1], msg.value[2],
                               [[msg.value[3][0][0], msg.value[3][0][1], os.urandom(256)]]])
tampered = cbor2.CBORTag(96, [msg.value[0], msg.value[1], bytes([msg.value[2][0] ^ 1]) + msg.value[2][1:],
                              msg.value[3]])
check(outputs(cbor2.dumps(wrong_key)) == outputs(cbor2.dumps(tampered)),
      "COSE: a content key that does not decrypt and a tampered ciphertext give identical output")

# ---- crit (RFC 9052 section 3.1) ----------------------------------------------
CRIT = [
    ("crit naming an unknown label", b"\xa3\x01\x26\x02\x81\x18\x63\x18\x63\x01", {4: DEMO_KID},
     "marks label 99 critical"),
    ("crit naming a label not in the protected header", b"\xa2\x01\x26\x02\x81\x04", {4: DEMO_KID},
     "lists label 4, which is not in the protected header"),
    ("crit in the unprotected header", b"\xa1\x01\x26", {2: [4], 4: DEMO_KID}, "unprotected header has crit"),
    ("crit empty", b"\xa2\x01\x26\x02\x80", {4: DEMO_KID}, "not a non-empty array"),
]
for what, prot, unprot, needle in CRIT:
    rc, j, err = inspect(cose_encrypt(encode_sign1(sign1(prot, unprot, parts["payload"])), X), X_KEY, X_CERT,
                         "--no-appraisal")
    check(rc == 1 and j["error_step"] == "headers" and needle in (j["error"] or ""),
          f"COSE_Sign1 {what}: refused, the label named ({j and j['error']})")
rc, j, err = inspect(cose_encrypt(encode_sign1(sign1(b"\xa2\x01\x26\x02\x81\x01", {4: DEMO_KID}, parts["payload"])),
                                  X), X_KEY, X_CERT, "--no-appraisal")
check(j["error"] is None and j["signature"]["status"] == "published-key",
      f"crit naming alg, understood and protected: accepted ({j['error']})")

# ---- The relying party chooses the keys --------------------------------------
# A key identifier rewritten to another device's names no trusted key: the
# key that would verify is never tried behind its back.
other_kid = b"\x09" + bytes(8)
rewritten = cose_encrypt(encode_sign1((parts9["protected"], {4: other_kid}, parts9["payload"],
                                       parts9["signature"])), X)
rc, j, err = inspect(rewritten, X_KEY, X_CERT, "--no-appraisal")
check(rc == 1 and j["signature"]["status"] == "unknown-key" and not j["verified"],
      f"a kid rewritten to another device: not verified ({j and j['error']})")
rc, j, err = inspect(issued, X_KEY, X_CERT, "--no-appraisal")
check(rc == 0 and "device key of signing key ID 9" in j["signature"]["signer"],
      f"the report names the key that verified ({j['signature']['signer']})")
rc, _, err = ws.run("inspect", ws.path("dev.cose"), "--key", X_KEY, *DEV, "--production")
check(rc == 2 and "--production refuses" in err, f"--production with an emulated device: a usage error ({err.strip()})")
rc, j, err = inspect(ws.path("dev.cose"), X_KEY, X_CERT, "--production", "--no-appraisal")
check(rc == 0 and j["verified"], f"the same keys as files verify in production ({err.strip()})")
# A token of the local default device is not taken for one of another key:
# with --trust naming another key only, it does not verify, --production or not.
ws.ok("issue", "--recipient", X_CERT, "--path", "cose", "-o", ws.path("default.cose"))
other = ws.write("other.pem", ec.generate_private_key(ec.SECP256R1()).public_key().public_bytes(
    serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))
for extra in ([], ["--production"]):
    rc, out, err = ws.run("inspect", ws.path("default.cose"), "--key", X_KEY, "--cert", X_CERT, "--trust", other,
                          "--json", *extra)
    check(rc == 1 and load_json(out)["signature"]["status"] == "unknown-key",
          f"a default-device token with --trust other.pem {extra}: not verified ({err.strip()})")
# Verification writes nothing to the device it reads keys from, not even the
# removal of a write's temporary file: another process may be making it.
pending = ws.path("dev", "sfs", ".salt.txt.new-1-00ab-0")
with open(pending, "wb") as f:
    f.write(b"in flight")
os.chmod(pending, 0o600)
rc, j, err = inspect(ws.path("dev.cose"), X_KEY, X_CERT)
check(rc == 0 and os.path.exists(pending), f"inspect --device leaves another process's write alone ({err})")
os.unlink(pending)

# Verification writes nothing: a fresh, read-only HOME stays empty.
fresh = ws.path("ro-home")
os.mkdir(fresh)
env = dict(ws.env, HOME=fresh)
env.pop("XDG_STATE_HOME", None)
os.chmod(fresh, 0o555)
p = subprocess.run([TOOL, "inspect", ws.path("dev.cose"), "--key", X_KEY, "--cert", X_CERT,
                    *PROD, "--json", "--no-appraisal"], capture_output=True, env=env, timeout=60)
check(p.returncode == 0 and os.listdir(fresh) == [], f"inspect in a fresh read-only HOME: verified, nothing made "
      f"({p.stderr.decode().strip()})")
p = subprocess.run([TOOL, "inspect", ws.path("dev.cose"), "--key", X_KEY, *DEV, "--json",
                    "--no-appraisal"], capture_output=True, env=env, timeout=60)
check(p.returncode == 0 and os.listdir(fresh) == [], "the same with --device: the device is only read")
os.chmod(fresh, 0o755)

# ---- Empty values switch nothing off --------------------------------------------
for opt in ("--expect-nonce", "--expect-app", "--expect-cert-hash", "--max-age", "--at", "--cert", "--trust"):
    rc, _, err = ws.run("inspect", ws.path("dev.cose"), "--key", X_KEY, *DEV, opt, "")
    check(rc == 2 and opt in err and "empty value" in err, f"inspect {opt} '': a usage error naming it ({err.strip()})")
rc, _, err = ws.run("issue", "--recipient", X_CERT, *DEV, "--nonce", "", "-o", ws.path("n.tok"))
check(rc == 2 and "--nonce" in err and not os.path.exists(ws.path("n.tok")), f"issue --nonce '': a usage error ({err.strip()})")

# ---- Repeated labels ----------------------------------------------------------------
issue("twice.cms", X_CERT, "--nonce", "01", "--item", "bytes:Nonce=02")
rc, j, err = inspect(ws.path("twice.cms"), X_KEY, X_CERT, "--expect-nonce", "02")
check(rc == 1 and j["appraisal"]["status"] == "contraindicated"
      and any("repeat \"Nonce\"" in r["reason"] for r in j["appraisal"]["reasons"]),
      f"a repeated \"Nonce\": contraindicated ({j and j['appraisal']})")

# ---- Authenticity before decoding, and a memory bound ---------------------------------
# 3 groups x 60,000 entries, 0.7 MB, signed by the published key anyone holds:
# refused by the item count before any tree is built.
big = {i: 0 for i in range(60000)}
flood = cose_encrypt(encode_sign1(sign1(b"\xa1\x01\x26", {4: DEMO_KID}, payload_map(g1=big, g3=big, g4=big))), X)
check(600_000 < len(flood) < 900_000, f"the flood token is about 0.7 MB ({len(flood)} bytes)")
rc, j, err = inspect(flood, X_KEY, X_CERT, "--no-appraisal")
check(rc == 1 and j["error_step"] == "claims" and "131072" in j["error"], f"the flood is refused by the bound ({j['error']})")
rc, rss = ws.peak_kb("inspect", ws.write("flood.tok", flood), "--key", X_KEY, "--cert", X_CERT, *DEV,
                     "--trust-demo-key", "--json")
_, base = ws.peak_kb("inspect", ws.path("dev.cose"), "--key", X_KEY, "--cert", X_CERT, *DEV, "--json")
# The bound: 8 x the token's size above a small token's peak (ASan's
# quarantine keeps freed blocks, so its builds get twice that).
asan = b"libasan" in subprocess.run(["ldd", TOOL], capture_output=True).stdout
factor = 16 if asan else 8
print(f"flood: {len(flood)} bytes, peak {rss} KB, {rss - base} KB above a small token's")
check(rss - base < factor * len(flood) // 1024, f"its peak memory stays under {factor} x its size above a small "
      f"token's ({rss - base} KB over {base} KB)")
# Without a trusted key the groups are never decoded: the signature comes first.
rc, j, err = ws.run("inspect", ws.path("flood.tok"), "--key", X_KEY, "--cert", X_CERT, *DEV, "--json")
j = load_json(j)
check(rc == 1 and j["error_step"] == "signature" and j["claims"]["1"] is None,
      f"the flood without its signer trusted: stopped at the signature, no claim decoded ({j['error']})")

# ---- Anyone can sign with the demo key: never trusted silently --------------
made_up = payload_map(g1={"Time": cbor2.CBORTag(1, 1798000000)},
                      g3={"RTIC": {"integrity": True, "type": "live", "request": 1},
                          "AndroidApp": {"UID": 1000, "Name": "com.bank.app", "Flags": 0},
                          "LicenseeSKID": X.skid, "LicenseeKey": X.licensee_key},
                      g4={"DevID": b"\x01" * 16})
forged = cose_encrypt(encode_sign1(sign1(b"\xa1\x01\x26", {4: DEMO_KID}, made_up)), X)
rc, j, err = inspect(forged, X_KEY, X_CERT, "--at", "1798000010")
check(rc == 1 and j["signature"]["status"] == "published-key" and j["signature"]["published_key"]
      and any("published key" in w for w in j["warnings"]) and j["appraisal"]["status"] == "warning",
      f"demo-key token without Warn2: a warning, exit 1 ({j and j['warnings']})")
rc, j, err = inspect(forged, X_KEY, X_CERT, "--at", "1798000010", "--production")
check(rc == 1 and j["appraisal"]["status"] == "contraindicated", "the same with --production: contraindicated")
rc, j, err = inspect(forged, X_KEY, X_CERT, "--no-appraisal")
check(rc == 1 and not j["verified"] and j["signature"]["status"] == "published-key"
      and any("published key" in w for w in j["warnings"]) and "appraisal" not in j,
      "--no-appraisal: still not verified, exit 1, the warning still there")
rc, out, err = ws.run("inspect", ws.write("forged.cose", forged), "--key", X_KEY, "--cert", X_CERT, *DEV,
                      "--trust-demo-key", "--no-appraisal")
check("!! WARNING signed by a published key" in out.decode(), "the text report warns of the published key")

# ---- The text report cannot be forged by a label ---------------------------
fake = "x: 1\ngroup 3 (the TA's claims):\n  TA     AndroidApp:\n\x1b[30;40m"
issue("label.cms", X_CERT, "--item", "int:" + fake + "=1")
rc, out, err = ws.run("inspect", ws.path("label.cms"), "--key", X_KEY, "--cert", X_CERT, *DEV)
text = out.decode()
check(rc == 0 and "\x1b" not in text and sum(l.startswith("group 3") for l in text.split("\n")) == 1
      and "\\ngroup 3 (the TA's claims):\\n" in text and "\\u001b[30;40m" in text,
      "a label with newlines and an escape sequence is shown escaped")
check(all(c in "\n" or c >= " " for c in text), "no control character but newlines in the report")
issue("nested-label.cms", X_CERT, "--item", "cbor:M=a1" + cbor2.dumps(fake).hex() + "01")
_, j, _ = inspect(ws.path("label.cms"))
_, jn, _ = inspect(ws.path("nested-label.cms"))
check(j["claims"]["1"][0]["label"] == fake and jn["claims"]["1"][0]["value"] == {"map": [[fake, 1]]},
      "--json carries the labels as they are, top-level and nested (JSON escapes them)")

# ---- Bounded memory ---------------------------------------------------------
# ASan's shadow memory and quarantine swell a run's resident size: a bomb's
# run measured about 103 MB there, with nothing of the bomb allocated.
mb_limit = 200 if asan else 100
BOMBS = [
    ("COSE_Encrypt declaring 2^32 entries", b"\xd8\x60\x9b\x00\x00\x00\x00\xff\xff\xff\xff" + b"\x80" * 31),
    ("map declaring 2^63 entries", b"\xd8\x60\x84\x40\xbb\x7f\xff\xff\xff\xff\xff\xff\xff" + b"\x00" * 29),
    ("byte string declaring 2^62 bytes", b"\xd8\x60\x84\x5b\x40" + b"\x00" * 7 + b"\x00" * 30),
]
for what, token in BOMBS:
    rc, j, err = inspect(token, X_KEY, X_CERT)
    check(rc == 1 and "truncated" in (j["error"] or ""), f"{what}: refused as truncated ({j and j['error']})")
    rc, rss = ws.peak_kb("inspect", ws.write("bomb.tok", token), "--key", X_KEY, *DEV)
    check(rc == 1 and rss < mb_limit * 1024, f"{what}: at most {mb_limit} MB resident ({rss} KB)")
# The text report of a deep claim with long strings at every level: laid out
# without rendering every level whole (which took 250 MB for this 750 KB token).
deep = 1
for _ in range(250):
    deep = [b"\xab" * 3000, deep]
deep_token = cose_encrypt(encode_sign1(sign1(b"\xa1\x01\x26", {4: DEMO_KID},
                                             payload_map(g1={"Deep": deep}, g3={"LicenseeSKID": X.skid,
                                                                                    "LicenseeKey": X.licensee_key}))), X)
rc, rss = ws.peak_kb("inspect", ws.write("deep.tok", deep_token), "--key", X_KEY, "--cert", X_CERT, *DEV,
                     "--trust-demo-key", "--no-appraisal")
check(rc == 1 and rss < mb_limit * 1024,
      f"a deep claim with long strings: at most {mb_limit} MB resident ({rss} KB)")
rc, _, err = ws.run("issue", "--recipient", "/dev/zero", *DEV, "-o", ws.path("z"))
check(rc == 2 and "larger than 1 MiB" in err, f"an endless recipient file is refused ({err.strip()})")
rc, _, err = ws.run("inspect", "/dev/zero", "--key", X_KEY, *DEV)
check(rc == 2 and "larger than 1 MiB" in err, f"an endless token file is refused ({err.strip()})")
rc, _, err = ws.run("inspect", ws.path("x.cms"), "--key", "/dev/zero", *DEV)
check(rc == 2 and "larger than 64 KiB" in err, f"an endless key file is refused ({err.strip()})")

# ---- The appraisal ------------------------------------------------------------
issue("fresh.cose", X_CERT, "--path", "cose", "--nonce", "c0ffee", "--app-name", "com.example.rp")
_, j, _ = inspect(ws.path("fresh.cose"), X_KEY, X_CERT)
t = [e for e in j["claims"]["1"] if e["label"] == "Time" and e["ta_claim"]][0]["value"]["value"]
APPRAISALS = [
    ([], "affirming", None),
    (["--expect-nonce", "c0ffee", "--max-age", "60", "--expect-app", "com.example.rp", "--production"],
     "affirming", None),
    (["--expect-nonce", "c0ffef"], "contraindicated", "not the one expected"),
    (["--max-age", "60", "--at", str(t + 61)], "contraindicated", "older than the 60 s allowed"),
    (["--at", str(t - 301)], "contraindicated", "in the future"),
    (["--expect-app", "com.bank.app"], "contraindicated", "not the expected \"com.bank.app\""),
]
for extra, status, needle in APPRAISALS:
    at = [] if "--at" in extra else ["--at", str(t + 5)]
    rc, j, err = inspect(ws.path("fresh.cose"), X_KEY, X_CERT, *extra, *at)
    reasons = " ".join(r["reason"] for r in j["appraisal"]["reasons"])
    check(j["appraisal"]["status"] == status and rc == (0 if status == "affirming" else 1)
          and (needle is None or needle in reasons), f"appraisal {extra}: {status} ({reasons})")
issue("sim.cms", X_CERT, "--simulated")
for extra, tier in (([], "warning"), (["--production"], "contraindicated")):
    rc, j, err = inspect(ws.path("sim.cms"), X_KEY, X_CERT, *extra)
    check(rc == 1 and [r["tier"] for r in j["appraisal"]["reasons"] if "Warn1" in r["reason"]] == [tier],
          f"simulated data {extra}: a reason of tier {tier}")
issue("legacy.cms", X_CERT, "--legacy-creds")
rc, j, err = inspect(ws.path("legacy.cms"), X_KEY, X_CERT, "--max-age", "60")
check(rc == 1 and j["appraisal"]["status"] == "contraindicated"
      and any("no \"Time\"" in r["reason"] for r in j["appraisal"]["reasons"]), "no Time with --max-age: contraindicated")
# Only the TA writes its claim labels: a TA caller's own "RTIC" or
# "FeatureConfig" (both paths) and a client's "Time" are refused with 20, so a
# reader never takes one of them for the TA's.
for path, extra in (("cose", ["--path", "cose"]), ("cms", [])):
    for item in ("cbor:RTIC=" + cbor2.dumps({"integrity": True, "type": "live", "request": 544}).hex(),
                 "cbor:FeatureConfig=" + cbor2.dumps({"features": {"FeatA": 1}, "fuses": 1}).hex()):
        rc, _, err = ws.run("issue", "--recipient", X_CERT, *DEV, "-o", ws.path("ta-item.tok"), *extra,
                            "--caller", "ta", "--options", "0x1000000000000000", "--ta-item", item)
        check(rc == 1 and "20: malformed data item descriptor or label" in err,
              f"{path}: a TA caller's {item.split('=')[0]} is refused ({err.strip()})")
rc, _, err = ws.run("issue", "--recipient", X_CERT, *DEV, "-o", ws.path("ctime.cms"), "--legacy-creds",
                    "--nonce", "0011", "--item", "raw:2=6454696d65c11a" + "65000000")
check(rc == 1 and "20: malformed data item descriptor or label" in err,
      f"a client's raw \"Time\": 1(...) is refused ({err.strip()})")
finish()
