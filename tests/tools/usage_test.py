#!/usr/bin/python3
"""Every usage error of lumiotoken: exit 2 and one exact message in the one
voice of the command ("lumiotoken <command>: ...; see lumiotoken <command>
--help"), checked before the TA is called. --help works on every level and
exits 0."""
import os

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
W = ws.dir
NOENT = "No such file or directory"
NODEV = (f"--device {W}/nodevice: not a device directory (no device.json; "
         f"`lumiotoken device init {W}/nodevice` makes one)")
RICH = ("--uid, --app-cert, --permission, --no-permissions and --legacy-creds describe a rich-OS caller; they do "
        "not go with --caller ta")
ITEM_FORMS = "expected KIND:LABEL=VALUE, raw:COUNT=HEX, map[:LABEL], array[:LABEL], end-map or end-array"
KINDS = "KIND must be int, text, bytes, cbor, raw, map, array, end-map or end-array"
U32 = "expected an unsigned 32-bit number"
U64 = "expected an unsigned 64-bit number (decimal or 0x...)"


def issue(*extra):
    return ("issue", ISSUE + list(extra))


# (command, arguments, the message after "lumiotoken <command>: ", environment)
CASES = [
    ("", [], "a command is required (demo, issue, inspect, cert, device, cbor, serve)"),
    ("", ["frobnicate"], 'unknown command "frobnicate"'),
    ("", ["--bogus"], 'unknown option "--bogus"'),
    ("device", ["device"], "a command is required (init, show, pubkey)"),
    ("device", ["device", "frob"], 'unknown command "frob"'),
    ("issue", ["issue"], "--recipient is required"),
    ("issue", ["issue", "--bogus"], 'unknown option "--bogus"'),
    ("issue", ["issue", "--recipient", CERT], "--output is required"),
    ("issue", ["issue", "--recipient", f"{W}/missing.crt", "-o", f"{W}/x"],
     f"cannot read the recipient certificate {W}/missing.crt: {NOENT}"),
    ("issue", ["issue", "--recipient", W, "-o", f"{W}/x"],
     f"cannot read the recipient certificate {W}: Is a directory"),
    (*issue("--path", "rsa"), "--path: rsa not in {cose,cms}"),
    (*issue("--caller", "kernel"), "--caller: kernel not in {app,ta}"),
    (*issue("--key-id", "nine"), f"--key-id nine: {U32}"),
    (*issue("--key-id", "4294967296"), f"--key-id 4294967296: {U32}"),
    (*issue("--key-id", "-1"), f"--key-id -1: {U32}"),
    (*issue("--options", "0xfffffffffffffffff"), f"--options 0xfffffffffffffffff: {U64}"),
    (*issue("--options", "twelve"), f"--options twelve: {U64}"),
    # Conflicting options name both.
    (*issue("--options", "0x200", "--path", "cms"),
     "--path cms contradicts --options 0x200, which has bit 9 (COSE path) set"),
    (*issue("--options", "0x100", "--path", "cose"),
     "--path cose contradicts --options 0x100, which has bit 8 (CMS path) set"),
    (*issue("--path", "cose", "--test-keys", "--key-id", "9"),
     "the COSE path with --test-keys signs with key ID 5 only; --key-id 9 contradicts it"),
    (*issue("--path", "cose", "--options", "0x2000000000000000", "--key-id", "1"),
     "the COSE path with test keys (bit 61 of --options) signs with key ID 5 only; --key-id 1 contradicts it"),
    (*issue("--path", "cose", "--key-id", "5"),
     "--key-id 5 is the null test key, which signs on the COSE path only with --test-keys"),
    (*issue("--nonce", "abc"), "--nonce abc: expected hex digit pairs"),
    (*issue("--nonce", "zz"), "--nonce zz: expected hex digit pairs"),
    (*issue("--item", "int:Count"), f"--item int:Count: {ITEM_FORMS}"),
    (*issue("--item", "Count=5"), f"--item Count=5: {ITEM_FORMS}"),
    (*issue("--item", "float:F=1.5"), f'--item float:F=1.5: {KINDS}, not "float"'),
    (*issue("--item", "int:N=12x"), "--item int:N=12x: not a signed 64-bit integer: 12x"),
    (*issue("--item", "int:N=9223372036854775808"),
     "--item int:N=9223372036854775808: not a signed 64-bit integer: 9223372036854775808"),
    (*issue("--item", "bytes:B=0g"), "--item bytes:B=0g: not hex digit pairs: 0g"),
    (*issue("--item", "cbor:C=82"), "--item cbor:C=82: not one CBOR item: the input ends inside an item (truncated?) "
                                    "(at byte 1)"),
    (*issue("--item", "cbor:C=0102"), "--item cbor:C=0102: not one CBOR item: 1 bytes after the first item (which "
                                      "ends at byte 1)"),
    # Items the TA would refuse at GetSize (12), named by position and text.
    (*issue("--item", "map:A"), '--item 1 "map:A": opens a map that no end-map closes'),
    (*issue("--item", "int:N=1", "--item", "text:=x"),
     '--item 2 "text:=x": an entry of a map needs a label (KIND:LABEL=VALUE)'),
    (*issue("--item", "end-map"), '--item 1 "end-map": closes a map, but none is open'),
    (*issue("--item", "array:L", "--item", "end-map"),
     '--item 2 "end-map": closes a map, but the open container is the array of --item 1 "array:L"'),
    (*issue("--caller", "ta", "--ta-item", "array:L"),
     '--ta-item 1 "array:L": opens an array that no end-array closes'),
    (*issue("--ta-item", "int:N=1"),
     "--ta-item adds to group 3, which takes items from a TA caller only (--caller ta); the TA refuses it from an "
     "application with 34: item group not allowed for this caller"),
    (*issue("--item", f"bytes:B=@{ws.write('big.bin', b'x' * ((1 << 20) + 1))}"),
     f"the item value {W}/big.bin is larger than 1 MiB, the most this command reads"),
    (*issue("--uid", "x"), f"--uid x: {U32}"),
    (*issue("--app-cert", f"{W}/missing.der"), f"cannot read the application certificate {W}/missing.der: {NOENT}"),
    (*issue("--app-cert", KEY), f"--app-cert {KEY}: not a certificate in PEM or DER"),
    (*issue("--no-permissions", "--permission", "p"), "--permission excludes --no-permissions"),
    (*issue("--caller", "ta", "--uid", "5"), RICH),
    (*issue("--caller", "ta", "--legacy-creds"), RICH),
    (*issue("--device", f"{W}/nodevice"), NODEV),
    (*issue("stray"), "the following argument was not expected: stray"),
    ("inspect", ["inspect"], "TOKEN is required"),
    ("inspect", ["inspect", TOKEN], "--key is required"),
    ("inspect", ["inspect", f"{W}/missing", "--key", KEY], f"cannot read the token {W}/missing: {NOENT}"),
    ("inspect", ["inspect", TOKEN, "--key", f"{W}/missing.key"],
     f"cannot read the recipient key {W}/missing.key: {NOENT}"),
    ("inspect", ["inspect", TOKEN, "--key", CERT],
     f"--key {CERT}: not an RSA private key in PEM or DER (an encrypted key must be decrypted first)"),
    ("inspect", ["inspect", TOKEN, "--key", ENC_KEY],  # refused, never prompted for
     f"--key {ENC_KEY}: not an RSA private key in PEM or DER (an encrypted key must be decrypted first)"),
    ("inspect", ["inspect", TOKEN, "--key", KEY, "--cert", KEY], f"--cert {KEY}: not a certificate in PEM or DER"),
    ("inspect", ["inspect", TOKEN, "--key", KEY, "--trust", CERT], f"--trust {CERT}: not an elliptic-curve key"),
    ("inspect", ["inspect", TOKEN, "--key", KEY, "--trust", f"{W}/missing.pem"],
     f"cannot read the trusted key {W}/missing.pem: {NOENT}"),
    ("inspect", ["inspect", TOKEN, "--key", KEY, "--device", f"{W}/nodevice"], NODEV),
    ("cert", ["cert"], "CERT is required"),
    ("cert", ["cert", f"{W}/missing.crt"], f"cannot read the certificate {W}/missing.crt: {NOENT}"),
    ("cert", ["cert", CERT, "--pem"], 'unknown option "--pem"'),
    ("cert", ["cert", CERT, "extra"], "the following argument was not expected: extra"),
    ("device init", ["device", "init"], "DIR is required"),
    ("device pubkey", ["device", "pubkey"], "give exactly one of --key-id N and --service"),
    ("device pubkey", ["device", "pubkey", "--key-id", "9", "--service"], "--key-id excludes --service"),
    ("device pubkey", ["device", "pubkey", "--key-id", "2"],
     "--key-id 2: the TA refuses signing key ID 2; its tokens fail with 11: signing key ID not allowed (or not "
     "allowed in test mode, which takes key ID 5 only)"),
    ("device pubkey", ["device", "pubkey", "--key-id", "0x1x"], f"--key-id 0x1x: {U32}"),
    ("device show", ["device", "show", "--device", f"{W}/nodevice"], NODEV),
    ("device show", ["device", "show", "extra"], "the following argument was not expected: extra"),
    ("cbor", ["cbor"], "FILE is required"),
    ("cbor", ["cbor", f"{W}/missing.cbor"], f"cannot read the CBOR input {W}/missing.cbor: {NOENT}"),
    ("cbor", ["cbor", ws.write("big.cbor", b"\0" * ((1 << 20) + 1))],
     f"the CBOR input {W}/big.cbor is larger than 1 MiB, the most this command reads"),
    ("demo", ["demo", "--device", f"{W}/nodevice"], NODEV),
    ("demo", ["demo", "extra"], "the following argument was not expected: extra"),
]

# A bad environment value is a usage error too, not a silent default.
ENV_CASES = [
    ("device show", ["device", "show"], {"LUMIOTOKEN_LOCK_TIMEOUT": "abc"},
     "LUMIOTOKEN_LOCK_TIMEOUT=abc: expected a whole number of seconds from 0 to 86400"),
    ("issue", ISSUE, {"LUMIOTOKEN_LOCK_TIMEOUT": "86401"},
     "LUMIOTOKEN_LOCK_TIMEOUT=86401: expected a whole number of seconds from 0 to 86400"),
]


def expect_usage(command, args, message, env=None):
    saved = dict(ws.env)
    ws.env.update(env or {})
    try:
        rc, out, err = ws.run(*args)
    finally:
        ws.env = saved
    prefix = "lumiotoken" + (" " + command if command else "")
    want = f"{prefix}: {message}; see {prefix} --help"
    check(rc == 2, f"{args}: exit 2 (got {rc}; {err.strip()[:160]})")
    check(err.strip() == want, f"{args}: the message\n  got:  {err.strip()}\n  want: {want}")


for command, args, message in CASES:
    expect_usage(command, args, message)
for command, args, env, message in ENV_CASES:
    expect_usage(command, args, message, env)

# Set but empty counts as unset.
ws.env["LUMIOTOKEN_LOCK_TIMEOUT"] = ""
rc, _, err = ws.run("device", "show")
check(rc == 0 and err == "", f"LUMIOTOKEN_LOCK_TIMEOUT set but empty: the default ({rc}, {err.strip()})")
del ws.env["LUMIOTOKEN_LOCK_TIMEOUT"]

# A key ID the TA refuses outright is a usage error; one it takes but this build holds no key
# for is a failure, said with the result's words.
rc, out, err = ws.run("device", "pubkey", "--key-id", "10")
check(rc == 1 and err == "lumiotoken device pubkey: the TA carries no module sequence for key module 4096 of "
      "signing key ID 10; its tokens fail with 43: no module sequence for the key module of the signing key ID\n",
      f"device pubkey --key-id 10: exit 1, in words ({rc}, {err!r})")

# One version: the TA's version property, which --version gives and the EAR names.
rc, out, _ = ws.run("--version")
check(rc == 0 and out.decode().startswith("lumiotoken 1.0 (the TA and its tools; "), f"--version ({out!r})")

# A repeatable option takes one value: the token after --trust stays the TOKEN argument.
ws.ok("device", "pubkey", "--key-id", "9")
pub = ws.write("tss.pem", ws.ok("device", "pubkey", "--service"))
rc, out, err = ws.run("inspect", "--trust", pub, TOKEN, "--key", KEY, "--no-appraisal")
check(rc == 0 and out.startswith(b"format:    cms"), f"--trust FILE TOKEN: TOKEN is the token ({rc}, {err.strip()})")

for level in ([], ["demo"], ["issue"], ["inspect"], ["cert"], ["device"], ["device", "init"], ["device", "show"],
              ["device", "pubkey"], ["cbor"]):
    for flag in ("--help", "-h"):
        rc, out, err = ws.run(*level, flag)
        text = out.decode()
        check(rc == 0 and "Usage:" in text, f"{level} {flag}: exit 0 with usage ({rc})")
        if level:
            check(level[-1] in text, f"{level} {flag}: the help is the subcommand's")
    # `lumiotoken help COMMAND...` is the same help.
    rc, out, _ = ws.run("help", *level)
    check(rc == 0 and out == ws.run(*level, "--help")[1], f"help {level}: the same as {level} --help")
rc, out, _ = ws.run("--help")
check("Exit status: 0 success; 1" in out.decode(), "the top-level help states the exit statuses")
rc, out, _ = ws.run("issue", "--help")
for opt in ("--recipient", "--path", "--key-id", "--options", "--simulated", "--test-keys", "--location",
            "--with-app-cert", "--caller", "--legacy-creds", "--item", "--nonce", "--device", "--output", "--uid",
            "--app-name", "--app-cert", "--permission", "--no-permissions"):
    check(opt in out.decode(), f"issue --help lists {opt}")

finish()
