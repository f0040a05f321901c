#!/usr/bin/python3
"""`inspect --ear FILE --ear-key KEY`: the appraisal as an EAR
(draft-ietf-rats-ear) in a JWT signed ES256 by the verifier's key, checked
by an independent JOSE implementation (Debian's python3-jwt): its
signature, the claims an EAR must carry, and what the trustworthiness
vector says for a good token, a simulated one, a wrong nonce and a token
that does not verify."""
import base64
import os
import time

import jwt
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

from lt_tool import Workspace, check, finish, make_recipient

ws = Workspace()
ws.ok("device", "init", ws.path("dev"))
DEV = ["--device", ws.path("dev")]
r = make_recipient()
CERT, KEY = ws.write("r.crt", r.cert_pem), ws.write("r.key", r.key_pem)
verifier_key = ec.generate_private_key(ec.SECP256R1())
VKEY = ws.write("verifier.pem", verifier_key.private_bytes(
    serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
VPUB = verifier_key.public_key()
NONCE = "00112233445566778899aabbccddeeff"
REQUIRED = ("eat_profile", "iat", "ear.verifier-id", "submods")


def ear(token, *extra, keys=DEV):
    out = ws.path("out.jwt")
    if os.path.exists(out):
        os.remove(out)
    rc, _, err = ws.run("inspect", token, "--key", KEY, "--cert", CERT, *keys, "--ear", out, "--ear-key", VKEY,
                        *extra)
    with open(out) as f:
        text = f.read()
    claims = jwt.decode(text, VPUB, algorithms=["ES256"], options={"require": list(REQUIRED), "verify_iat": False})
    return rc, text, claims


def submod(claims):
    return claims["submods"]["lumiotoken"]


for path, extra in (("cms", []), ("cose", ["--path", "cose"])):
    ws.ok("issue", "--recipient", CERT, *DEV, "--nonce", NONCE, *extra, "-o", ws.path("t." + path))
    rc, text, c = ear(ws.path("t." + path), "--expect-nonce", NONCE)
    check(jwt.get_unverified_header(text) == {"alg": "ES256", "typ": "JWT"}, f"{path}: an ES256 JWT")
    check(c["eat_profile"] == "tag:github.com,2023:veraison/ear" and abs(c["iat"] - time.time()) < 60
          and c["ear.verifier-id"]["developer"] == "lumiotoken" and c["ear.verifier-id"]["build"].startswith("lumiotoken "),
          f"{path}: profile, iat and verifier-id ({c})")
    nonce = base64.urlsafe_b64decode(c["eat_nonce"] + "=" * (-len(c["eat_nonce"]) % 4))
    check(nonce.hex() == NONCE, f"{path}: eat_nonce is the nonce expected")
    tv = submod(c)["ear.trustworthiness-vector"]
    check(rc == 0 and submod(c)["ear.status"] == "affirming", f"{path}: affirming ({submod(c)})")
    check(tv["instance-identity"] == 2 and tv["executables"] == 2 and tv["sourced-data"] == 2
          and tv["configuration"] == 2 and all(-128 <= v <= 127 for v in tv.values()),
          f"{path}: the trust vector affirms identity, executables, configuration and data ({tv})")

# A wrong nonce: contraindicated; no expected nonce: no eat_nonce.
rc, _, c = ear(ws.path("t.cms"), "--expect-nonce", "01")
check(rc == 1 and submod(c)["ear.status"] == "contraindicated", "a wrong nonce: contraindicated")
rc, _, c = ear(ws.path("t.cms"))
check("eat_nonce" not in c, "no nonce expected: no eat_nonce")
# Simulated data: the sourced data is a warning, contraindicated in production.
ws.ok("issue", "--recipient", CERT, *DEV, "--simulated", "-o", ws.path("sim.cms"))
rc, _, c = ear(ws.path("sim.cms"))
tv = submod(c)["ear.trustworthiness-vector"]
check(tv["sourced-data"] == 32 and tv["executables"] == 96 and submod(c)["ear.status"] == "contraindicated",
      f"simulated data: sourced-data 32, its sample report's failed integrity 96 ({submod(c)})")
TSS = ws.write("tss.pem", ws.ok("device", "pubkey", "--service", *DEV))
rc, _, c = ear(ws.path("sim.cms"), "--production", keys=["--trust", TSS])
check(submod(c)["ear.trustworthiness-vector"]["sourced-data"] == 96, "in production simulated data is 96")
# A token that does not verify is contraindicated, its identity not recognized.
ws.ok("issue", "--recipient", CERT, *DEV, "--path", "cose", "--key-id", "1", "-o", ws.path("demo.cose"))
rc, _, c = ear(ws.path("demo.cose"))
check(rc == 1 and submod(c)["ear.status"] == "contraindicated"
      and submod(c)["ear.trustworthiness-vector"]["instance-identity"] == 97,
      f"a signer not trusted: contraindicated, instance-identity 97 ({submod(c)})")
# The signature is what it claims: a changed claim does not verify.
_, text, _ = ear(ws.path("t.cms"))
head, body, sig = text.split(".")
forged = head + "." + base64.urlsafe_b64encode(b'{"eat_profile":"x"}').decode().rstrip("=") + "." + sig
try:
    jwt.decode(forged, VPUB, algorithms=["ES256"])
    check(False, "a changed EAR is refused by the JOSE library")
except jwt.InvalidSignatureError:
    check(True, "a changed EAR is refused by the JOSE library")
# Usage: both options or neither; the key must be a P-256 private key.
rc, _, err = ws.run("inspect", ws.path("t.cms"), "--key", KEY, *DEV, "--ear", ws.path("x.jwt"))
check(rc == 2 and "--ear-key" in err, f"--ear without --ear-key: a usage error ({err.strip()})")
rc, _, err = ws.run("inspect", ws.path("t.cms"), "--key", KEY, *DEV, "--ear", ws.path("x.jwt"), "--ear-key", KEY)
check(rc == 2 and "P-256" in err, f"an RSA --ear-key: a usage error ({err.strip()})")
finish()
