#!/usr/bin/python3
"""Independent check of COSE-path tokens: a fresh RSA-2048 recipient made with
the openssl command, tokens from the TA on an emulated device, and a checker
written only with Python's cryptography and cbor2.

usage: interop_check.py <cose_interop_driver>
"""
import json
import os
import subprocess
import sys
import tempfile

import cbor2
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import Checks  # noqa: E402

OPT_SIMULATED = 1 << 0
OPT_RAW_DEVICE_ID = 1 << 7
OPT_TEST_KEYS = 1 << 61
WEAK_KEYS = {1, 5, 11}
PLACEHOLDER = b"This is where the output of RSA encrypt normally goes"

check = Checks()


def make_recipient(tmp, name, subject):
    key, cert = os.path.join(tmp, name + ".key"), os.path.join(tmp, name + ".pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-subj", subject, "-days", "2", "-addext", "subjectKeyIdentifier=hash"],
                   check=True, capture_output=True)
    with open(key, "rb") as f:
        priv = serialization.load_pem_private_key(f.read(), None)
    with open(cert, "rb") as f:
        c = x509.load_pem_x509_certificate(f.read())
    skid = c.extensions.get_extension_for_class(x509.SubjectKeyIdentifier).value.digest
    return cert, priv, skid


def run_driver(driver, device, cert, out):
    subprocess.run([driver, device, cert, out], check=True)
    with open(os.path.join(out, "manifest.json")) as f:
        return json.load(f)


def verify_es256(pub_hex, message, sig):
    pub = bytes.fromhex(pub_hex)
    key = ec.EllipticCurvePublicNumbers(int.from_bytes(pub[:32], "big"), int.from_bytes(pub[32:], "big"),
                                        ec.SECP256R1()).public_key()
    der = encode_dss_signature(int.from_bytes(sig[:32], "big"), int.from_bytes(sig[32:], "big"))
    try:
        key.verify(der, message, ec.ECDSA(hashes.SHA256()))
        return True
    except Exception:
        return False


def cbor_head_len(n):
    return 1 if n < 24 else 2 if n < 256 else 3 if n < 65536 else 5


def check_budget_items(g1, items, name):
    """Items that fill the 65536-byte budget: item k ("i<k>", or "i" alone)
    holds bytes (31 j + k) mod 256."""
    estimate = sum(cbor_head_len(len(label)) + len(label) + cbor_head_len(n) + n for label, n in items)
    check(estimate == 65536, "%s: the items use the whole budget (%d)" % (name, estimate))
    ok = all(g1.get(label) == bytes((j * 31 + k) & 0xFF for j in range(n))
             for k, (label, n) in enumerate(items))
    check(ok, "%s: all %d client items in group 1, byte for byte" % (name, len(items)))


def check_token(raw, tok, manifest, priv, skid):
    """Checks the bytes of one token; returns its group-4 map (or None)."""
    name, key_id, options = tok["name"], tok["key_id"], tok["options"]
    test_mode = bool(options & OPT_TEST_KEYS)
    enc = cbor2.loads(raw)
    if not check(isinstance(enc, cbor2.CBORTag) and enc.tag == 96, name + ": COSE_Encrypt tag 96"):
        return None
    protected, unprotected, ciphertext, recipients = enc.value
    check(cbor2.loads(protected) == {1: 3}, name + ": content alg A256GCM")
    iv = unprotected[5]
    check(len(iv) == 12 and list(unprotected) == [5], name + ": 12-byte IV")
    check(len(recipients) == 1, name + ": one recipient")
    r_protected, r_unprotected, enc_cek = recipients[0]
    check(cbor2.loads(r_protected) == {1: -41}, name + ": recipient alg RSA-OAEP-256")
    check(r_unprotected == {4: skid}, name + ": recipient kid is the certificate's SKID")
    if test_mode:
        check(enc_cek == PLACEHOLDER + b"_" * (256 - len(PLACEHOLDER)), name + ": placeholder encrypted CEK")
        fill = manifest["fill_byte"]
        check(iv == bytes([fill]) * 12, name + ": fixed-byte IV")
        cek = bytes([fill]) * 32
    else:
        check(len(enc_cek) == 256, name + ": 256-byte encrypted CEK")
        cek = priv.decrypt(enc_cek, padding.OAEP(mgf=padding.MGF1(hashes.SHA256()), algorithm=hashes.SHA256(),
                                                   label=None))
        check(len(cek) == 32, name + ": 32-byte CEK")
    aad = cbor2.dumps(["Encrypt", protected, b""])
    signed = AESGCM(cek).decrypt(iv, ciphertext, aad)

    sign1 = cbor2.loads(signed)
    if not check(isinstance(sign1, cbor2.CBORTag) and sign1.tag == 18, name + ": COSE_Sign1 tag 18"):
        return None
    s_protected, s_unprotected, payload, signature = sign1.value
    check(s_protected == bytes.fromhex("a10126"), name + ": alg ES256")
    kid = s_unprotected[4]
    if key_id in (9, 10, 11):
        check(kid == bytes([key_id]) + bytes.fromhex(manifest["device_id"]), name + ": device-ID kid")
    else:
        digest = hashes.Hash(hashes.SHA1())
        digest.update(b"\x04" + bytes.fromhex(tok["public_key"]))
        check(kid == b"\x00" + digest.finalize(), name + ": public-key-hash kid")
    check(len(signature) == 64, name + ": 64-byte signature")
    tbs = cbor2.dumps(["Signature1", s_protected, b"", payload])
    if test_mode:
        check(signature == bytes.fromhex(manifest["test_value"]), name + ": fixed test signature")
    else:
        check(verify_es256(tok["public_key"], tbs, signature), name + ": ES256 signature verifies")

    body = cbor2.loads(payload)
    check(isinstance(body, dict) and set(body) <= {1, 3, 4} and list(body) == sorted(body),
          name + ": payload keys 1/3/4 in order")
    groups = {}
    for k, v in body.items():
        if check(isinstance(v, bytes), "%s: key %d is a byte string" % (name, k)):
            groups[k] = cbor2.loads(v)
            check(isinstance(groups[k], dict), "%s: key %d holds a map" % (name, k))
    g1, g3, g4 = groups.get(1, {}), groups.get(3, {}), groups.get(4, {})
    if tok["items"]:
        check_budget_items(g1, tok["items"], name)
    else:
        check(g1.get("Nonce") == "interop", name + ": the client's item in group 1")
    check(g3.get("LicenseeSKID") == skid, name + ": LicenseeSKID is the certificate's SKID")
    devid = g4.get("DevID")
    want_len = 8 if options & OPT_RAW_DEVICE_ID else 16
    check(isinstance(devid, bytes) and len(devid) == want_len, name + ": DevID of %d bytes" % want_len)
    if options & OPT_RAW_DEVICE_ID and not options & OPT_SIMULATED:
        check(devid == bytes.fromhex(manifest["device_id"]), name + ": raw DevID is the device ID")
    check(("Warn1" in g4) == bool(options & OPT_SIMULATED), name + ": Warn1 exactly when simulated")
    check(("Warn2" in g4) == (test_mode or key_id in WEAK_KEYS), name + ": Warn2 exactly when due")
    return g4


def findings(raw, tok, manifest, priv, skid):
    """What the checker finds wrong with these token bytes (an exception counts)."""
    return check.findings(check_token, raw, tok, manifest, priv, skid)


def open_token(raw, priv, test_mode, fill):
    """The outer message, its CEK and the COSE_Sign1 inside, taken apart."""
    enc = cbor2.loads(raw)
    protected, unprotected, ciphertext, recipients = enc.value
    if test_mode:
        cek = bytes([fill]) * 32
    else:
        cek = priv.decrypt(recipients[0][2], padding.OAEP(mgf=padding.MGF1(hashes.SHA256()),
                                                         algorithm=hashes.SHA256(), label=None))
    aad = cbor2.dumps(["Encrypt", protected, b""])
    sign1 = cbor2.loads(AESGCM(cek).decrypt(unprotected[5], ciphertext, aad))
    return enc, cek, aad, sign1.value


def reseal(enc, cek, aad, sign1_items):
    """The same COSE_Encrypt around another COSE_Sign1, as anyone holding the CEK could make it."""
    protected, unprotected, _, recipients = enc.value
    inner = cbor2.dumps(cbor2.CBORTag(18, sign1_items))
    ciphertext = AESGCM(cek).encrypt(unprotected[5], inner, aad)
    return cbor2.dumps(cbor2.CBORTag(96, [protected, unprotected, ciphertext, recipients]))


def check_tampering(raw, tok, manifest, priv, skid):
    """The checker must refuse a token changed anywhere it can be changed."""
    name = tok["name"]
    test_mode = bool(tok["options"] & OPT_TEST_KEYS)
    enc, cek, aad, (s_protected, s_unprotected, payload, signature) = \
        open_token(raw, priv, test_mode, manifest["fill_byte"])
    sig_check = ": fixed test signature" if test_mode else ": ES256 signature verifies"

    # Control: resealing what was there changes nothing the checker looks at.
    same = reseal(enc, cek, aad, [s_protected, s_unprotected, payload, signature])
    check(findings(same, tok, manifest, priv, skid) == [], name + ": a faithful reseal still passes")

    # One bit of the ciphertext: the GCM tag over it no longer holds.
    ct_at = raw.rfind(enc.value[2])
    flipped = bytearray(raw)
    flipped[ct_at] ^= 0x01
    check(findings(bytes(flipped), tok, manifest, priv, skid) != [], name + ": a flipped ciphertext bit is refused")

    # Signed content changed by someone holding the CEK: only the signature can tell.
    body = cbor2.loads(payload)
    g4 = cbor2.loads(body[4])
    g4["HWVers"] = g4.get("HWVers", 0) + 1
    body[4] = cbor2.dumps(g4)
    changed = reseal(enc, cek, aad, [s_protected, s_unprotected, cbor2.dumps(body), signature])
    if not test_mode:
        check(findings(changed, tok, manifest, priv, skid) == [name + sig_check],
              name + ": a changed device claim is refused by the signature alone")
    bad_sig = bytearray(signature)
    bad_sig[-1] ^= 0x01
    changed = reseal(enc, cek, aad, [s_protected, s_unprotected, payload, bytes(bad_sig)])
    check(findings(changed, tok, manifest, priv, skid) == [name + sig_check],
          name + ": a changed signature is refused")


def main():
    driver = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        cert_a, priv_a, skid_a = make_recipient(tmp, "a", "/O=Lumio Interop/CN=Recipient A")
        cert_b, priv_b, skid_b = make_recipient(tmp, "b", "/O=Lumio Interop/CN=Recipient B")
        device = os.path.join(tmp, "device")
        runs = []
        for i, (cert, priv, skid) in enumerate([(cert_a, priv_a, skid_a), (cert_a, priv_a, skid_a),
                                                 (cert_b, priv_b, skid_b)]):
            out = os.path.join(tmp, "out%d" % i)
            manifest = run_driver(driver, device, cert, out)
            names = [t["name"] for t in manifest["tokens"]]
            check(names == ["key1", "key9", "key11", "key11_raw_id", "key9_simulated", "test_mode_key5",
                            "key9_budget_one", "key9_budget_1k", "key9_budget_smallest",
                            "test_mode_budget_one", "test_mode_budget_1k"],
                  "run %d: every token made (%s)" % (i, names))
            devids = {}
            for tok in manifest["tokens"]:
                with open(os.path.join(out, tok["file"]), "rb") as f:
                    raw = f.read()
                g4 = check_token(raw, tok, manifest, priv, skid)
                devids[tok["name"]] = (g4 or {}).get("DevID")
                if i == 0:
                    check_tampering(raw, tok, manifest, priv, skid)
            runs.append(devids)
        salt = os.path.join(device, "sfs", "vendor", "data", "salt.txt")
        check(os.path.getsize(salt) == 16, "the device keeps a 16-byte salt")
        first, reboot, other = runs
        for n in ("key1", "key9", "key11"):
            check(first[n] == reboot[n], n + ": same DevID for the same subject after a reboot")
            check(first[n] != other[n], n + ": another subject gets another DevID")
        check(first["key11_raw_id"] == other["key11_raw_id"], "the raw device ID is the same for all recipients")
    return check.summary("all COSE interop checks passed")


if __name__ == "__main__":
    sys.exit(main())
