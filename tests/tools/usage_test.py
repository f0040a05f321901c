#!/usr/bin/python3
"""Every usage error of lumiotoken exits 2 with a message; --help works on
every level and exits 0."""
from cryptography.hazmat.primitives import serialization

from lt_tool import DEMO_DIR, Workspace, check, finish, make_recipient

ws = Workspace()
CERT = f"{DEMO_DIR}/recipient.crt"
KEY = f"{DEMO_DIR}/recipient.key"
TOKEN = ws.path("t.cms")
ENC_KEY = ws.write("enc.key", make_recipient().key.private_bytes(
    serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.BestAvailableEncryption(b"pw")))
ws.ok("issue", "--recipient", CERT, "-o", TOKEN)
ISSUE = ["issue", "--recipient", CERT, "-o", ws.path("out")]

# (arguments, a piece of the message)
CASES = [
    ([], "subcommand"),
    (["frobnicate"], ""),
    (["--bogus"], ""),
    (["issue"], "--recipient"),
    (["issue", "--recipient", CERT], "--output"),
    (["issue", "--recipient", ws.path("missing.crt"), "-o", ws.path("x")], "missing.crt"),
    (["issue", "--recipient", ws.dir, "-o", ws.path("x")], "directory"),
    (ISSUE + ["--path", "rsa"], "--path"),
    (ISSUE + ["--caller", "kernel"], "--caller"),
    (ISSUE + ["--key-id", "nine"], "--key-id"),
    (ISSUE + ["--key-id", "4294967296"], "--key-id"),
    (ISSUE + ["--key-id", "-1"], "--key-id"),
    (ISSUE + ["--options", "0xfffffffffffffffff"], "--options"),
    (ISSUE + ["--options", "twelve"], "--options"),
    (ISSUE + ["--options", "0x200", "--path", "cms"], "contradicts"),
    (ISSUE + ["--nonce", "abc"], "--nonce"),
    (ISSUE + ["--nonce", "zz"], "--nonce"),
    (ISSUE + ["--item", "int:Count"], "KIND:LABEL=VALUE"),
    (ISSUE + ["--item", "Count=5"], "KIND:LABEL=VALUE"),
    (ISSUE + ["--item", "float:F=1.5"], "KIND must be"),
    (ISSUE + ["--item", "int:N=12x"], "signed 64-bit"),
    (ISSUE + ["--item", "int:N=9223372036854775808"], "signed 64-bit"),
    (ISSUE + ["--item", "bytes:B=0g"], "hex"),
    (ISSUE + ["--item", "cbor:C=82"], "CBOR"),
    (ISSUE + ["--item", "cbor:C=0102"], "CBOR"),
    (ISSUE + ["--uid", "x"], "--uid"),
    (ISSUE + ["--app-cert", ws.path("missing.der")], "missing.der"),
    (ISSUE + ["--app-cert", KEY], "--app-cert"),
    (ISSUE + ["--no-permissions", "--permission", "p"], "excludes"),
    (ISSUE + ["--caller", "ta", "--uid", "5"], "--caller ta"),
    (ISSUE + ["--caller", "ta", "--legacy-creds"], "--caller ta"),
    (ISSUE + ["--device", ws.path("nodevice")], "not a device directory"),
    (ISSUE + ["stray"], ""),
    (["inspect"], "TOKEN"),
    (["inspect", TOKEN], "--key"),
    (["inspect", ws.path("missing"), "--key", KEY], "missing"),
    (["inspect", TOKEN, "--key", ws.path("missing.key")], "missing.key"),
    (["inspect", TOKEN, "--key", CERT], "RSA private key"),
    (["inspect", TOKEN, "--key", ENC_KEY], "encrypted key"),  # refused, never prompted for
    (["inspect", TOKEN, "--key", KEY, "--cert", KEY], "--cert"),
    (["inspect", TOKEN, "--key", KEY, "--trust", CERT], "--trust"),
    (["inspect", TOKEN, "--key", KEY, "--trust", ws.path("missing.pem")], "missing.pem"),
    (["inspect", TOKEN, "--key", KEY, "--device", ws.path("nodevice")], "not a device directory"),
    (["cert"], "CERT"),
    (["cert", ws.path("missing.crt")], "missing.crt"),
    (["cert", CERT, "--pem"], ""),
    (["device"], "subcommand"),
    (["device", "init"], "DIR"),
    (["device", "pubkey"], "exactly one"),
    (["device", "pubkey", "--key-id", "9", "--service"], "excludes"),
    (["device", "pubkey", "--key-id", "2"], "refuses"),
    (["device", "pubkey", "--key-id", "0x1x"], "--key-id"),
    (["device", "show", "--device", ws.path("nodevice")], "not a device directory"),
    (["device", "show", "extra"], ""),
    (["cbor"], "FILE"),
    (["cbor", ws.path("missing.cbor")], "missing.cbor"),
    (["demo", "--device", ws.path("nodevice")], "not a device directory"),
    (["demo", "extra"], ""),
]

for args, needle in CASES:
    rc, out, err = ws.run(*args)
    check(rc == 2, f"{args}: exit 2 (got {rc}; {err.strip()[:160]})")
    check(err.strip() != "", f"{args}: a message on stderr")
    check(needle in err, f"{args}: the message mentions '{needle}' ({err.strip()[:160]})")

for level in ([], ["demo"], ["issue"], ["inspect"], ["cert"], ["device"], ["device", "init"], ["device", "show"],
              ["device", "pubkey"], ["cbor"]):
    for flag in ("--help", "-h"):
        rc, out, err = ws.run(*level, flag)
        text = out.decode()
        check(rc == 0 and "Usage:" in text, f"{level} {flag}: exit 0 with usage ({rc})")
        if level:
            check(level[-1] in text, f"{level} {flag}: the help is the subcommand's")
rc, out, _ = ws.run("--help")
check("Exit status: 0 success; 1" in out.decode(), "the top-level help states the exit statuses")
rc, out, _ = ws.run("issue", "--help")
for opt in ("--recipient", "--path", "--key-id", "--options", "--simulated", "--test-keys", "--location",
            "--with-app-cert", "--caller", "--legacy-creds", "--item", "--nonce", "--device", "--output", "--uid",
            "--app-name", "--app-cert", "--permission", "--no-permissions"):
    check(opt in out.decode(), f"issue --help lists {opt}")

finish()
