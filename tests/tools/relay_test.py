#!/usr/bin/python3
"""A token relayed through a look-alike certificate: a client makes a
self-signed certificate with the victim's subject, serial and subject key
identifier but its own RSA key, has the TA make a token for it, decrypts it,
and re-encrypts the unchanged signed content to the victim (COSE with
cryptography, CMS with the openssl command). The victim's verifier must
refuse it as not bound, with or without the victim's certificate."""
import datetime
import subprocess

import cbor2
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from lt_tool import Recipient, Workspace, check, cose_encrypt, finish, load_json, make_recipient, open_cms

ws = Workspace()
ws.ok("device", "init", ws.path("dev"))
DEV = ["--device", ws.path("dev")]
NONCE = "a1b2c3d4"

victim = make_recipient(cn="com.victim.bank relying party", serial=0x5649)
# The look-alike: the victim's subject, serial and SKID, the attacker's key.
attacker_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
now = datetime.datetime(2024, 1, 1)
look_alike = Recipient(attacker_key, (
    x509.CertificateBuilder().subject_name(victim.cert.subject).issuer_name(victim.cert.subject)
    .public_key(attacker_key.public_key()).serial_number(victim.cert.serial_number)
    .not_valid_before(now).not_valid_after(now + datetime.timedelta(days=3650))
    .add_extension(x509.SubjectKeyIdentifier(victim.skid), critical=False)
    .sign(attacker_key, hashes.SHA256())))
check(look_alike.skid == victim.skid and look_alike.subject_der == victim.subject_der
      and look_alike.licensee_key != victim.licensee_key, "the look-alike names the victim, with another key")

V_CERT, V_KEY = ws.write("victim.crt", victim.cert_pem), ws.write("victim.key", victim.key_pem)
A_CERT, A_KEY = ws.write("look-alike.crt", look_alike.cert_pem), ws.write("attacker.key", look_alike.key_pem)
OAEP256 = padding.OAEP(mgf=padding.MGF1(hashes.SHA256()), algorithm=hashes.SHA256(), label=None)


def issue(path):
    out = ws.path(f"for-look-alike.{path}")
    ws.ok("issue", "--recipient", A_CERT, *DEV, "--path", path, "--nonce", NONCE, "-o", out)
    with open(out, "rb") as f:
        return f.read()


def inspect(token, key, cert):
    args = ["inspect", ws.write("relayed.tok", token), "--key", key, *DEV, "--json", "--expect-nonce", NONCE,
            "--max-age", "300"]
    if cert:
        args += ["--cert", cert]
    rc, out, err = ws.run(*args)
    return rc, load_json(out) if out else None


def relay_cose(token):
    """The attacker opens the COSE_Encrypt and re-encrypts its exact plaintext (the signed COSE_Sign1)."""
    prot, unprot, ct, recipients = cbor2.loads(token).value
    cek = attacker_key.decrypt(recipients[0][2], OAEP256)
    signed = AESGCM(cek).decrypt(unprot[5], ct, cbor2.dumps(["Encrypt", prot, b""]))
    return signed, cose_encrypt(signed, victim)


def relay_cms(token):
    """The attacker opens the EnvelopedData with openssl and re-envelopes the signed bytes to the victim."""
    plain = ws.path("signed.cbor")
    subprocess.run(["openssl", "cms", "-decrypt", "-inform", "DER", "-in", ws.write("a.cms", token), "-inkey",
                    A_KEY, "-recip", A_CERT, "-binary", "-out", plain], check=True, capture_output=True)
    out = ws.path("relayed.cms")
    subprocess.run(["openssl", "cms", "-encrypt", "-binary", "-in", plain, "-outform", "DER", "-out", out,
                    "-aes256", "-recip", V_CERT, "-keyopt", "rsa_padding_mode:oaep"], check=True,
                   capture_output=True)
    with open(plain, "rb") as f:
        signed = f.read()
    with open(out, "rb") as f:
        return signed, f.read()


for path, relay in (("cose", relay_cose), ("cms", relay_cms)):
    token = issue(path)
    # The attacker's own token is sound and names the attacker's key.
    rc, j = inspect(token, A_KEY, A_CERT)
    check(rc == 0 and j["verified"] and j["binding"]["status"] == "verified",
          f"{path}: the look-alike's own token verifies for the attacker ({j and j['error']})")
    signed, relayed = relay(token)
    if path == "cms":
        check(cbor2.loads(cbor2.loads(signed)[2][3])["LicenseeKey"] == look_alike.licensee_key,
              "cms: the service-signed group 3 names the attacker's key")
    else:
        payload = cbor2.loads(cbor2.loads(signed).value[2])
        check(cbor2.loads(payload[3])["LicenseeKey"] == look_alike.licensee_key,
              "cose: the signed group 3 names the attacker's key")
    for cert in (V_CERT, None):
        rc, j = inspect(relayed, V_KEY, cert)
        check(rc == 1 and j is not None and not j["verified"] and j["binding"]["status"] == "mismatch"
              and (j["error"] or "").startswith("not bound: the token was made for another key")
              and "appraisal" in j and j["appraisal"]["status"] != "affirming",
              f"{path}: the relayed token is not bound for the victim (cert given: {cert is not None}) "
              f"({j and j['error']})")
    rc, out, err = ws.run("inspect", ws.write("relayed.tok", relayed), "--key", V_KEY, "--cert", V_CERT, *DEV,
                          "--expect-nonce", NONCE, "--max-age", "300")
    check(rc == 1 and "not bound" in (out.decode() + err), f"{path}: the text report says not bound ({err.strip()})")

# A token the TA made for the victim itself is still bound on both paths, with or without --cert.
for path in ("cose", "cms"):
    out = ws.path(f"victim.{path}")
    ws.ok("issue", "--recipient", V_CERT, *DEV, "--path", path, "--nonce", NONCE, "-o", out)
    with open(out, "rb") as f:
        token = f.read()
    for cert in (V_CERT, None):
        rc, j = inspect(token, V_KEY, cert)
        check(j is not None and j["verified"] and j["binding"]["status"] in ("verified", "unchecked"),
              f"{path}: the victim's own token is bound (cert given: {cert is not None}) ({j and j['error']})")

finish()
