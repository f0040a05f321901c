#!/usr/bin/python3
"""`lumiotoken cert --json` on a few certificates and bundles, against what
cryptography reads from the same certificates."""
import datetime

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import NameOID

from lt_tool import DEMO_DIR, Workspace, check, finish, load_json, make_recipient

ws = Workspace()


def cert_json(path):
    rc, out, err = ws.run("cert", path, "--json")
    return rc, load_json(out)


def expect_fields(name, j, cert):
    spki = cert.public_key().public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    serial = cert.serial_number.to_bytes((cert.serial_number.bit_length() + 7) // 8 or 1, "big")
    try:
        skid = cert.extensions.get_extension_for_class(x509.SubjectKeyIdentifier).value.digest.hex()
    except x509.ExtensionNotFound:
        skid = None
    check(j["subject_der"] == cert.subject.public_bytes().hex(), f"{name}: subject_der")
    check(j["issuer_der"] == cert.issuer.public_bytes().hex(), f"{name}: issuer_der")
    check(j["serial"] == serial.hex(), f"{name}: serial {j['serial']} vs {serial.hex()}")
    check(j["skid"] == skid, f"{name}: skid")
    check(j["spki_der"] == spki.hex(), f"{name}: spki_der")


def cert_with(key, cn="cert test", serial=0x1234, skid=True, sign_key=None):
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])
    now = datetime.datetime(2024, 1, 1)
    b = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
         .serial_number(serial).not_valid_before(now).not_valid_after(now + datetime.timedelta(days=30)))
    if skid:
        b = b.add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
    return b.sign(sign_key or key, hashes.SHA256())


# The demo recipient, PEM and DER: usable on both paths, every field as cryptography reads it.
with open(f"{DEMO_DIR}/recipient.crt", "rb") as f:
    demo = x509.load_pem_x509_certificate(f.read())
ws.write("demo.der", demo.public_bytes(serialization.Encoding.DER))
for name, path in (("demo PEM", f"{DEMO_DIR}/recipient.crt"), ("demo DER", ws.path("demo.der"))):
    rc, j = cert_json(path)
    check(rc == 0 and j["result"] == 0 and j["result_cose"] == 0, f"{name}: usable, exit 0")
    check(j["bits"] == 2048 and j["key_algorithm"] == "RSA" and j["certificates"] == 1, f"{name}: RSA 2048")
    expect_fields(name, j, demo)

# No SKID: the default (CMS) path takes it, the COSE path refuses it with 14.
k = rsa.generate_private_key(public_exponent=65537, key_size=2048)
noskid = cert_with(k, skid=False, serial=0x80FF00)  # high bit: the DER INTEGER has a leading zero octet
ws.write("noskid.pem", noskid.public_bytes(serialization.Encoding.PEM))
rc, j = cert_json(ws.path("noskid.pem"))
check(rc == 0 and j["result"] == 0 and j["result_cose"] == 14 and j["skid"] is None, "no SKID: CMS 0, COSE 14")
expect_fields("no SKID", j, noskid)

# A bundle: the first certificate is the recipient, the rest are ignored.
ca = make_recipient(cn="cert test CA")
leaf = make_recipient(cn="cert test leaf", issuer_key=ca.key, issuer_cn="cert test CA", key=k)
ws.write("bundle.pem", leaf.cert_pem + ca.cert_pem)
rc, j = cert_json(ws.path("bundle.pem"))
check(rc == 0 and j["certificates"] == 2 and j["result"] == 0, "two-certificate bundle: usable")
expect_fields("bundle", j, leaf.cert)
check(j["issuer"] == "CN=cert test CA" and j["subject"] == "CN=cert test leaf", "names as text")

# Five certificates are more than the recipient set-up reads: 14.
ws.write("five.pem", leaf.cert_pem * 5)
rc, j = cert_json(ws.path("five.pem"))
check(rc == 1 and j["result"] == 14, f"five certificates: 14, exit 1 ({j['result']})")

# An EC key is not a recipient: the set-up refuses it.
eck = ec.generate_private_key(ec.SECP256R1())
ecc = cert_with(eck)
ws.write("ec.pem", ecc.public_bytes(serialization.Encoding.PEM))
rc, j = cert_json(ws.path("ec.pem"))
check(rc == 1 and j["result"] == 14 and j["key_algorithm"] == "EC P-256" and j["bits"] == 256,
      f"EC P-256 certificate: shown, refused with 14 ({j['result']}, {j['key_algorithm']})")
expect_fields("EC", j, ecc)

# A subject Name longer than the TA's 192-byte area: 4.
longname = cert_with(k, cn="L" * 60 + "-" * 60 + "N" * 60 + "x" * 20)
ws.write("long.pem", longname.public_bytes(serialization.Encoding.PEM))
rc, j = cert_json(ws.path("long.pem"))
check(rc == 1 and j["result"] == 4, f"subject above 192 bytes: 4 ({j['result']})")

# No certificate at all: fields null, 14.
ws.write("junk.pem", "just some text, no PEM block at all\n")
rc, j = cert_json(ws.path("junk.pem"))
check(rc == 1 and j["result"] == 14 and j["subject_der"] is None and j["skid"] is None, "no certificate: 14")
rc, j = cert_json(ws.write("empty", b""))
check(rc == 1 and j["result"] != 0, "empty file: refused")

# Keys the TA cannot encrypt to are named, and the refusal says why.
import subprocess  # noqa: E402
subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa-pss", "-pkeyopt", "rsa_keygen_bits:2048", "-keyout",
                ws.path("pss.key"), "-out", ws.path("pss.crt"), "-subj", "/CN=pss", "-nodes", "-days", "10"],
               check=True, capture_output=True)
rc, j = cert_json(ws.path("pss.crt"))
check(rc == 1 and j["key_algorithm"] == "RSA-PSS" and j["bits"] == 2048
      and j["advice"] == "the TA encrypts only to RSA keys; this certificate's key is RSA-PSS, 2048 bits",
      f"RSA-PSS key: named with its size, and why it is refused ({j.get('advice')})")
ws.write("ec.pem", ecc.public_bytes(serialization.Encoding.PEM))
for path, kind in ((ws.path("pss.crt"), "RSA-PSS, 2048 bits"), (ws.path("ec.pem"), "EC P-256")):
    rc, _, err = ws.run("issue", "--recipient", path, "-o", ws.path("no.tok"))
    check(rc == 1 and "the TA encrypts only to RSA keys; this certificate's key is " + kind in err,
          f"issue for a {kind} recipient says so ({err.strip()})")
with open(f"{DEMO_DIR}/recipient.crt", "rb") as f:
    ws.write("big.pem", f.read() * 150)
rc, j = cert_json(ws.path("big.pem"))
check(rc == 1 and j["result"] == 10 and "more than the TA's heap (163840 bytes" in j["advice"]
      and "more than the 4 certificates" in j["error"], f"a bundle beyond the TA heap: said so ({j})")

# `cert` runs the checks `issue` meets, and both give the reason in the same words.
ISSUE_FOR = ["issue", "-o", ws.path("no.tok"), "--recipient"]
k4096 = rsa.generate_private_key(public_exponent=65537, key_size=4096)
ws.write("rsa4096.pem", cert_with(k4096).public_bytes(serialization.Encoding.PEM))
long_skid = (x509.CertificateBuilder().subject_name(noskid.subject).issuer_name(noskid.subject).public_key(k.public_key())
             .serial_number(7).not_valid_before(datetime.datetime(2024, 1, 1))
             .not_valid_after(datetime.datetime(2024, 2, 1))
             .add_extension(x509.SubjectKeyIdentifier(b"\x5a" * 32), critical=False).sign(k, hashes.SHA256()))
ws.write("skid32.pem", long_skid.public_bytes(serialization.Encoding.PEM))
COSE_4096 = ("its RSA key has 4096 bits; the COSE path's encrypted-CEK area holds keys of up to 2048 bits "
             "(the CMS path takes it)")
REASONS = [
    # (file, path, result, reason)
    ("rsa4096.pem", "cose", 29, COSE_4096),
    ("noskid.pem", "cose", 14, "it has no subject key identifier, by which the COSE path names the recipient"),
    ("skid32.pem", "cose", 4, "its subject key identifier is 32 bytes, more than the 20 the TA keeps"),
    ("long.pem", "cms", 4, "its subject Name is 217 bytes, more than the 192 the TA keeps"),
    ("junk.pem", "cms", 14, "no certificate found: an element of the DER bundle is not readable (bundle result -2)"),
]
for name, path, result, reason in REASONS:
    rc, j = cert_json(ws.path(name))
    check(j[f"result_{path}" if path == "cose" else "result"] == result and j[f"reason_{path}"] == reason,
          f"cert {name}: {path} path {result} with the reason ({j.get('result_' + path, j['result'])}, "
          f"{j.get('reason_' + path)})")
    rc, _, err = ws.run(*ISSUE_FOR, ws.path(name), "--path", path)
    check(rc == 1 and f" failed: {result}: " in err and f"lumiotoken issue: --recipient {ws.path(name)}: {reason}\n"
          in err, f"issue for {name} on the {path} path: the same result and words ({err.strip()})")
rc, out, _ = ws.run("cert", ws.path("rsa4096.pem"))
check(rc == 0 and "CMS path:    usable (0: success)\n" in out.decode()
      and f"COSE path:   refused (29: encryption failed (cipher, RSA or random source)): {COSE_4096}\n" in out.decode(),
      "cert, readable: a 4096-bit key is usable on the CMS path only, and says why")

# What is not a certificate is said in words, and counts no certificates.
ws.ok("issue", "--recipient", f"{DEMO_DIR}/recipient.crt", "--path", "cose", "-o", ws.path("t.cose"))
rc, j = cert_json(ws.path("t.cose"))
check(rc == 1 and j["certificates"] == 0 and j["error"] == "the first element is not a certificate the TA reads: "
      "malformed DER, or not a certificate's structure (certificate reader result 10)",
      f"a token given as certificate: no certificate, in words ({j['certificates']}, {j.get('error')})")
rc, j = cert_json(f"{DEMO_DIR}/recipient.key")
check(rc == 1 and j["error"] == "no certificate found: a PEM block is not a CERTIFICATE (bundle result -3)",
      f"a key given as certificate: in words ({j.get('error')})")

# The readable form says the same.
out = ws.ok("cert", f"{DEMO_DIR}/recipient.crt").decode()
check("CMS path:    usable (0: success)" in out and "SKID:        " + demo.extensions.get_extension_for_class(
    x509.SubjectKeyIdentifier).value.digest.hex() in out, "readable form")
rc, out, err = ws.run("cert", ws.path("noskid.pem"))
check(rc == 0 and "COSE path:   refused (14: " in out.decode(), "readable form names the COSE refusal")

finish()
