#!/usr/bin/python3
"""The published test vectors (data/vectors, made by scripts/make-vectors):
`lumiotoken inspect` reproduces each expected output exactly, exits 0 only
for an affirming appraisal, and the independent oracles open and verify the
tokens with the published keys alone."""
import os
import subprocess

from cryptography.hazmat.primitives import serialization

from lt_tool import SOURCE_DIR, TOOL, Workspace, check, finish, open_cms, open_cose, verify_cose, verify_service

VEC = os.path.join(SOURCE_DIR, "data", "vectors")
ws = Workspace()


class Published:
    """The vectors' recipient, as the oracles take it."""
    with open(os.path.join(VEC, "recipient.key"), "rb") as f:
        key_pem = f.read()
    key = serialization.load_pem_private_key(key_pem, None)
    with open(os.path.join(VEC, "recipient.crt"), "rb") as f:
        cert_pem = f.read()
    subject_der = __import__("cryptography.x509", fromlist=["x509"]).load_pem_x509_certificate(
        cert_pem).subject.public_bytes()


def pem(name):
    with open(os.path.join(VEC, name), "rb") as f:
        return f.read()


with open(os.path.join(VEC, "vectors.tsv")) as f:
    rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
check(len(rows) == 10, f"ten vectors ({len(rows)})")
for name, args, about in rows:
    p = subprocess.run([TOOL, "inspect", *args.split()], cwd=VEC, capture_output=True, env=ws.env, timeout=60)
    with open(os.path.join(VEC, name + ".json"), "rb") as f:
        want = f.read()
    check(p.stdout == want, f"{name}: inspect reproduces {name}.json exactly")
    affirming = b'"status": "affirming"' in want.split(b'"appraisal"')[-1]
    check((p.returncode == 0) == affirming, f"{name}: exit {p.returncode}, affirming {affirming}")

    with open(os.path.join(VEC, name + ".token"), "rb") as f:
        token = f.read()
    if name == "cose-test":
        continue  # the test value is no signature
    if token[:1] == b"\xd8":
        parts, _ = open_cose(token, Published.key)
        signer = "device-key9.pem" if parts["kid"][:1] == b"\x09" else "demo-key.pem"
        check(verify_cose(parts, pem(signer)), f"{name}: the oracle verifies it with {signer}")
    else:
        arr = open_cms(ws, token, Published)
        check(verify_service(arr, Published.subject_der, pem("token-signing.pem")),
              f"{name}: the oracle verifies the service signature with token-signing.pem")
finish()
