#!/usr/bin/python3
"""CMS-path interop: tokens made by the TA on an emulated device are opened by
the openssl command and checked by an independent verifier written here with
cryptography and cbor2.

Usage: interop_test.py CMS_TOKEN_DRIVER CMS_ENVELOPE_DRIVER
"""
import hashlib
import os
import subprocess
import sys
import tempfile

import cbor2
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.exceptions import InvalidSignature

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import Checks, run  # noqa: E402

DRIVER = sys.argv[1]
ENVELOPE_DRIVER = sys.argv[2]
SOURCE_DIR = os.environ.get("LT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
TBS_CONTEXT = "LumioServiceSigned1"
OPT_CMS = 1 << 8
OPT_COSE = 1 << 9
OPT_TEST_KEYS = 1 << 61
KID_LABEL = -70000
HDR_OPTIONS = -70001
HDR_KEY_ID = -70002

check = Checks()


# ---- DER, just enough to walk a certificate and an EnvelopedData -------------

def tlv(b, i):
    tag = b[i]
    n = b[i + 1]
    j = i + 2
    if n & 0x80:
        k = n & 0x7F
        n = int.from_bytes(b[j:j + k], "big")
        j += k
    return tag, j, j + n  # tag, content start, end


def children(b, start, end):
    out, i = [], start
    while i < end:
        tag, cs, ce = tlv(b, i)
        out.append((tag, cs, ce, i))
        i = ce
    return out


def cert_subject_der(cert_der):
    _, cs, ce = tlv(cert_der, 0)
    tbs = children(cert_der, cs, ce)[0]
    fields = children(cert_der, tbs[1], tbs[2])
    if fields[0][0] == 0xA0:  # version
        fields = fields[1:]
    # serial, signature, issuer, validity, subject
    subj = fields[4]
    return cert_der[subj[3]:subj[2]]


# ---- Keys and certificates with the openssl command ---------------------------

def make_recipient(d, name, serial, subject):
    key, cert = os.path.join(d, name + ".key"), os.path.join(d, name + ".pem")
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
         "-subj", subject, "-days", "2", "-set_serial", serial, "-sha256"])
    der = run(["openssl", "x509", "-in", cert, "-outform", "DER"]).stdout
    return key, cert, der


def cms_decrypt(path, cert, key):
    return run(["openssl", "cms", "-decrypt", "-inform", "DER", "-in", path, "-recip", cert, "-inkey", key,
                "-binary"]).stdout


# ---- The verifier ---------------------------------------------------------------

def budget_items(each):
    """The items cms_token_driver's budget mode adds: labels and bytes, rebuilt
    here from their definition; their estimates fill the 65536-byte budget."""
    def head(n):
        return 1 if n < 24 else 2 if n < 256 else 3 if n < 65536 else 5
    items, left = [], 65536
    while left:
        want = left if each == 0 or left < each else each
        label = "i" if each == 0 else "i%d" % len(items)
        room = want - head(len(label)) - len(label)
        n = room
        while head(n) + n > room:
            n -= 1
        items.append((label, bytes((j * 31 + len(items)) & 0xFF for j in range(n))))
        left -= head(len(label)) + len(label) + head(n) + n
    return items


def verify_signed_token(content, cert_der, svc_pub_pem, expect_options_bits=0, expect_warn2=False,
                        expect_items=None):
    arr = cbor2.loads(content)
    check(isinstance(arr, list) and len(arr) == 4, "signed token is a four-element array")
    prot_bytes, unprot, payload, sig = arr
    check(isinstance(prot_bytes, bytes) and isinstance(sig, bytes), "elements 1 and 4 are byte strings")
    prot = cbor2.loads(prot_bytes)
    check(prot.get(1) == -7, "protected header names ES256")
    options, key_id = prot.get(HDR_OPTIONS), prot.get(HDR_KEY_ID)
    check(options is not None and options & OPT_CMS and not options & OPT_COSE, "options carry bit 8, not 9")
    check(options & expect_options_bits == expect_options_bits, "options carry the requested bits")
    check(key_id == 0, "signing key ID 0")

    check(list(unprot.keys()) == [KID_LABEL], "element 2 holds only the key identifier")
    pub = serialization.load_pem_public_key(svc_pub_pem)
    point = pub.public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
    check(unprot[KID_LABEL] == hashlib.sha1(point).digest(), "key identifier is SHA-1 of the service key")

    check(isinstance(payload, dict) and list(payload.keys()) == [1, 3, 4], "inline payload map {1, 3, 4}")
    e1, e3, claims = payload[1], payload[3], payload[4]
    group1, group3, device = cbor2.loads(e1), cbor2.loads(e3), cbor2.loads(claims)
    if expect_items is None:
        check(group1.get("Nonce") == "interop-nonce-1", "the client item is in group 1")
    else:
        check(len(group1) == len(expect_items) + ("Time" in group1) and
              all(group1.get(label) == data for label, data in expect_items),
              "all %d client items in group 1, byte for byte" % len(expect_items))
    check(isinstance(group3, dict) and len(group3) > 0, "group 3 is a non-empty map")
    check(isinstance(device.get("DevID"), bytes) and len(device["DevID"]) == 16, "derived 16-byte DevID")
    check("OEMIDs" in device and "HWVers" in device and "VAELVersion" in device, "device claims present")
    check(("Warn2" in device) == expect_warn2, "Warn2 only with test keys")
    check("Warn1" not in device, "no simulated-data warning")

    def tbs_of(d1, d3, dev):
        return cbor2.dumps([TBS_CONTEXT, prot_bytes, options, key_id, cert_subject_der(cert_der), d1, d3, dev])

    def verifies(tbs):
        try:
            der_sig = encode_dss_signature(int.from_bytes(sig[:32], "big"), int.from_bytes(sig[32:], "big"))
            pub.verify(der_sig, tbs, ec.ECDSA(hashes.SHA256()))
            return True
        except InvalidSignature:
            return False

    d1, d3 = hashlib.sha256(e1).digest(), hashlib.sha256(e3).digest()
    check(len(sig) == 64 and verifies(tbs_of(d1, d3, claims)), "service signature verifies")
    # The checker is not vacuous: a changed group-3 map or device claim breaks it.
    check(not verifies(tbs_of(d1, hashlib.sha256(e3 + b"\x00").digest(), claims)), "tampered group 3 fails")
    check(not verifies(tbs_of(d1, d3, claims[:-1] + bytes([claims[-1] ^ 1]))), "tampered claims fail")


def check_tampering(d, tok, cert, key, cert_der, svc_pub):
    """The verifier must refuse a token changed anywhere it can be changed."""
    content = cms_decrypt(tok, cert, key)
    prot_bytes, unprot, payload, sig = cbor2.loads(content)

    def verdict(name, blob):
        path = os.path.join(d, name + ".der")
        with open(path, "wb") as f:
            f.write(blob)
        return check.findings(lambda: verify_signed_token(cms_decrypt(path, cert, key), cert_der, svc_pub))

    def envelope(name, signed):
        # Anyone holding the recipient's certificate can make a new envelope.
        plain = os.path.join(d, name + ".plain")
        with open(plain, "wb") as f:
            f.write(signed)
        return run(["openssl", "cms", "-encrypt", "-binary", "-in", plain, "-outform", "DER", "-aes256",
                    "-recip", cert, "-keyopt", "rsa_padding_mode:oaep"]).stdout

    check(verdict("same", envelope("same", content)) == [], "a faithful re-envelope still passes")

    blob = bytearray(open(tok, "rb").read())
    blob[len(blob) - 20] ^= 0x01  # inside the encrypted content
    check(verdict("flipped", bytes(blob)) != [], "a flipped ciphertext bit is refused")

    device = cbor2.loads(payload[4])
    device["HWVers"] = device.get("HWVers", 0) + 1
    changed = dict(payload)
    changed[4] = cbor2.dumps(device)
    signed = cbor2.dumps([prot_bytes, unprot, changed, sig])
    check(verdict("claims", envelope("claims", signed)) == ["service signature verifies"],
          "a changed device claim is refused by the signature alone")

    bad_sig = bytes(sig[:-1]) + bytes([sig[-1] ^ 0x01])
    signed = cbor2.dumps([prot_bytes, unprot, payload, bad_sig])
    check(verdict("sig", envelope("sig", signed)) == ["service signature verifies"],
          "a changed signature is refused")


def test_mode_open(token, fill_byte):
    """Opens a test-mode envelope with the fixed test key; returns (placeholder, content)."""
    _, cs, ce = tlv(token, 0)
    oid, inner = children(token, cs, ce)
    env_seq = children(token, inner[1], inner[2])[0]
    version, rinfos, eci = children(token, env_seq[1], env_seq[2])
    ktri = children(token, rinfos[1], rinfos[2])[0]
    esk = children(token, ktri[1], ktri[2])[3]
    placeholder = token[esk[1]:esk[2]]
    _, alg, ct = children(token, eci[1], eci[2])
    iv_el = children(token, alg[1], alg[2])[1]
    iv = token[iv_el[1]:iv_el[2]]
    check(ct[0] == 0x80, "encrypted content is [0] IMPLICIT")
    check(iv == bytes([fill_byte]) * 16, "test IV is the fixed fill byte")
    dec = Cipher(algorithms.AES(bytes([fill_byte]) * 32), modes.CBC(iv)).decryptor()
    padded = dec.update(token[ct[1]:ct[2]]) + dec.finalize()
    pad = padded[-1]
    check(1 <= pad <= 16 and padded[-pad:] == bytes([pad]) * pad, "RFC 5652 padding")
    return placeholder, padded[:-pad]


def main():
    with tempfile.TemporaryDirectory(prefix="lt-cms-interop-") as d:
        dev = os.path.join(d, "device")
        key, cert, cert_der = make_recipient(d, "rp", "0x1234", "/O=Relying Party/CN=verifier.example")

        # The default path: options 0, bit 8 derived by Start.
        tok = os.path.join(d, "token.der")
        run([DRIVER, "token", dev, cert, "0", tok])
        svc_pub = open(tok + ".svc.pem", "rb").read()
        verify_signed_token(cms_decrypt(tok, cert, key), cert_der, svc_pub)
        check_tampering(d, tok, cert, key, cert_der, svc_pub)

        # Test keys: the fixed CEK opens it, the key transport is the placeholder.
        fill = open(os.path.join(SOURCE_DIR, "config", "cms_test_key_byte.bin"), "rb").read()[0]
        tok_t = os.path.join(d, "token_test.der")
        run([DRIVER, "token", dev, cert, str(OPT_TEST_KEYS), tok_t])
        placeholder, content = test_mode_open(open(tok_t, "rb").read(), fill)
        check(placeholder == b"EncryptedSessionKey" and len(placeholder) == 19, "19-byte placeholder")
        verify_signed_token(content, cert_der, svc_pub, OPT_TEST_KEYS, expect_warn2=True)
        check(subprocess.run(["openssl", "cms", "-decrypt", "-inform", "DER", "-in", tok_t, "-recip", cert,
                              "-inkey", key], capture_output=True).returncode != 0,
              "a test-mode token is not a real key transport")

        # The whole item budget: in one item, in items of 1 KiB and (real keys) in
        # the smallest items that can fill it (224 bytes; the item list's heap
        # bound refuses smaller ones before the budget is full), with real and test keys.
        for options, sizes in ((0, (0, 1024, 224)), (OPT_TEST_KEYS, (0, 1024))):
            for each in sizes:
                items = budget_items(each)
                tok_b = os.path.join(d, "token_budget%d_%d.der" % (each, options != 0))
                run([DRIVER, "budget", dev, cert, str(options), str(each), tok_b])
                if options:
                    _, content = test_mode_open(open(tok_b, "rb").read(), fill)
                    verify_signed_token(content, cert_der, svc_pub, OPT_TEST_KEYS, expect_warn2=True,
                                        expect_items=items)
                else:
                    verify_signed_token(cms_decrypt(tok_b, cert, key), cert_der, svc_pub, expect_items=items)

        # A serial whose first octet is 0x80 or above, contents around the block size.
        key8, cert8, _ = make_recipient(d, "s80", "0x8F0102030405", "/CN=high serial")
        for size in (0, 15, 16, 17):
            out = os.path.join(d, "env%d.der" % size)
            run([ENVELOPE_DRIVER, "envelope", dev, cert8, str(size), "1", out])
            want = bytes((i * 7 + 1) & 0xFF for i in range(size))
            check(cms_decrypt(out, cert8, key8) == want, "envelope of %d bytes opens" % size)
            blob = open(out, "rb").read()
            check(b"\x02\x07\x00\x8f\x01\x02\x03\x04\x05" in blob, "serial written with a leading zero")

        # An issuer of length 0 becomes CN=NONE.
        keyn, certn, certn_der = make_recipient(d, "none", "0x42", "/CN=NONE")
        out = os.path.join(d, "env_none.der")
        run([ENVELOPE_DRIVER, "envelope", dev, certn, "17", "1", out, "empty-issuer"])
        blob = open(out, "rb").read()
        check(bytes.fromhex("300F310D300B06035504030C044E4F4E45") in blob, "substitute issuer CN=NONE")
        check(cms_decrypt(out, certn, keyn) == bytes((i * 7 + 1) & 0xFF for i in range(17)),
              "CN=NONE envelope opens")
        tok_n = os.path.join(d, "token_none.der")
        run([DRIVER, "token", dev, certn, "0", tok_n, "empty-issuer"])
        verify_signed_token(cms_decrypt(tok_n, certn, keyn), certn_der, svc_pub)

    return check.summary("all CMS interop checks passed")


if __name__ == "__main__":
    try:
        sys.exit(main())
    except subprocess.CalledProcessError as e:
        print("command failed:", e.cmd, e.stdout.decode(errors="replace"), e.stderr.decode(errors="replace"))
        sys.exit(1)
