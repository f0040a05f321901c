#!/usr/bin/python3
"""`lumiotoken serve` run for real: a Redis server of its own and several
service instances sharing it, tokens issued by the lumiotoken command on an
emulated device with the nonce a challenge gave. A token verifies once, on
any instance; again, anywhere, it is a replay; a nonce never issued, or
expired, is refused; while Redis is down nothing is verified (503), and
after it is back everything works again; a malformed or oversized request
gets a 4xx with a one-line reason and the service keeps serving."""
import base64
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import jsonschema  # noqa: E402
import jwt  # noqa: E402
from cryptography.hazmat.primitives import serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import ec  # noqa: E402
from lt_tool import DEMO_DIR, SOURCE_DIR, TOOL, Workspace, check, finish  # noqa: E402
from service_run import Instance, Redis  # noqa: E402

ws = Workspace()
ws.ok("device", "init", ws.path("dev"))
ws.ok("device", "init", ws.path("other"))
ws.write("dev9.pem", ws.ok("device", "pubkey", "--key-id", "9", "--device", ws.path("dev")))
shown = json.loads(ws.ok("device", "show", "--device", ws.path("dev"), "--json"))
KID9 = [k["kid"] for k in shown["signing_keys"] if k["key_id"] == 9][0]
ws.write("tss.pem", ws.ok("device", "pubkey", "--service", "--device", ws.path("dev")))
KEY, CERT = os.path.join(DEMO_DIR, "recipient.key"), os.path.join(DEMO_DIR, "recipient.crt")
ear_key = ec.generate_private_key(ec.SECP256R1())
EAR_KEY = ws.write("ear.pem", ear_key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                                     serialization.NoEncryption()))
n_tokens = 0


def issue(nonce, path="cose", device="dev", extra=()):
    """A token from the emulated device, with the nonce as its "Nonce" item."""
    global n_tokens
    n_tokens += 1
    out = ws.path(f"t{n_tokens}.token")
    args = ["issue", "--device", ws.path(device), "--recipient", CERT, "--path", path, "-o", out, *extra]
    if nonce is not None:
        args += ["--nonce", nonce]
    ws.ok(*args)
    with open(out, "rb") as f:
        return f.read()


def one_line(body):
    return body.endswith(b"\n") and body.count(b"\n") == 1


def refused(inst, token, status, reason, what):
    got, answer = inst.verify(token)
    check(got == status and answer.get("reason") == reason,
          f"{what}: {status} {reason} (got {got} {answer.get('reason')}: {answer.get('error')})")


# ---- Usage errors: exit 2, the option named, nothing served ------------------------
base = ["--key", KEY, "--ear-key", EAR_KEY, "--trust", ws.path("tss.pem")]
for args, said in [
    ([*base, "--expect-app", ""], "--expect-app: an empty value"),
    ([*base, "--redis", ""], "--redis: an empty value"),
    ([*base, "--redis", "redis://127.0.0.1"], "--redis redis://127.0.0.1: expected redis://HOST:PORT"),
    (["--key", KEY, "--trust", ws.path("tss.pem")], "--ear-key is required"),
    (["--key", KEY, "--ear-key", KEY, "--trust", ws.path("tss.pem")], "--ear-key " + KEY + ": not a P-256 private key"),
    (["--key", EAR_KEY, "--ear-key", EAR_KEY, "--trust", ws.path("tss.pem")], "--key " + EAR_KEY + ": not an RSA"),
    ([*base[:4]], "name the keys to trust"),
]:
    rc, out, err = ws.run("serve", "--port", "0", *args)
    check(rc == 2 and out == b"" and err.startswith("lumiotoken serve: " + said) and err.count("\n") == 1,
          f"serve {' '.join(args[-2:])}: exit 2, {said!r} ({rc} {err!r})")

redis = Redis(ws.path("redis")).start()
common = ["--key", KEY, "--cert", CERT, "--ear-key", EAR_KEY, "--trust-kid", f"{KID9}={ws.path('dev9.pem')}", "--trust", ws.path("tss.pem"),
          "--threads", "2", "--max-body", "65536"]
a = Instance(TOOL, [*common, "--redis", redis.url], env=ws.env)
b = Instance(TOOL, [*common, "--redis", redis.url], env=ws.env)
short = Instance(TOOL, [*common, "--redis", redis.url, "--nonce-ttl", "1"], env=ws.env)
alone = Instance(TOOL, common, env=ws.env)  # nonces in its own process
try:
    # ---- Health and challenges ------------------------------------------------
    for name, inst, store in [("a", a, "redis"), ("b", b, "redis"), ("alone", alone, "memory")]:
        status, body = inst.request("GET", "/healthz")
        check(status == 200 and body == b'{"status":"ok","store":"%s"}\n' % store.encode(), f"{name}: healthz {body!r}")
    status, ch = a.challenge()
    check(status == 200 and len(ch["nonce"]) == 64 and ch["expires_in"] == 120
          and abs(ch["expires_at"] - 120 - time.time()) < 5, f"challenge: a fresh 32-byte nonce, 120 s ({ch})")
    check(a.challenge()[1]["nonce"] != ch["nonce"], "every challenge a new nonce")

    # ---- Challenge on one instance, verified on another, then a replay everywhere
    token = issue(ch["nonce"])
    status, answer = b.verify(token)
    check(status == 200 and answer["status"] == "affirming", f"verified affirming on b ({status} {answer.get('error')})")
    result = answer.get("result", {})
    check(result.get("verified") is True and result.get("appraisal", {}).get("status") == "affirming",
          "the answer carries the --json document")
    check(any(e["label"] == "Nonce" and e["value"] == {"bytes": ch["nonce"]} for e in result.get("claims", {}).get("1", [])),
          "with the challenge's nonce in it")
    claims = jwt.decode(answer["ear"], ear_key.public_key(), algorithms=["ES256"],
                        options={"require": ["eat_profile", "iat", "ear.verifier-id", "submods"]})
    sub = claims["submods"]["lumiotoken"]
    check(sub["ear.status"] == "affirming" and claims["ear.verifier-id"]["build"].startswith("lumiotoken serve ")
          and abs(claims["iat"] - time.time()) < 60, f"the EAR, signed by the service's key, says affirming ({claims})")
    nonce = base64.urlsafe_b64decode(claims["eat_nonce"] + "=" * (-len(claims["eat_nonce"]) % 4))
    check(nonce.hex() == ch["nonce"], "and carries the challenge's nonce")
    with open(os.path.join(SOURCE_DIR, "docs", "inspect-json.schema.json")) as f:
        schema = json.load(f)
    check(jsonschema.Draft202012Validator(schema).is_valid(result), "the document --json's schema describes")
    refused(a, token, 403, "replay", "the same token on a")
    refused(b, token, 403, "replay", "the same token on b again")

    # The CMS path, challenged on b, verified on a.
    _, ch = b.challenge()
    status, answer = a.verify(issue(ch["nonce"], path="cms"))
    check(status == 200 and answer["status"] == "affirming", f"a CMS-path token, affirming ({status})")

    # ---- Nonces that are not the service's, or no longer --------------------------
    refused(a, issue("00" * 32), 403, "unknown-nonce", "a nonce never issued")
    _, ch = short.challenge()
    late = issue(ch["nonce"])
    time.sleep(2.2)
    refused(a, late, 403, "unknown-nonce", "a nonce past its lifetime")
    refused(a, issue(None), 403, "no-nonce", "a token without a nonce")
    _, ch = alone.challenge()
    refused(a, issue(ch["nonce"]), 403, "unknown-nonce", "another store's nonce")
    # A token the service cannot trust uses up no nonce: the genuine one still verifies.
    _, ch = a.challenge()
    refused(b, issue(ch["nonce"], device="other"), 403, "not-verified", "a token from an untrusted device")
    status, _ = b.verify(issue(ch["nonce"]))
    check(status == 200, "the nonce an untrusted token carried is still good")

    # ---- The in-process store on its own ----------------------------------------
    _, ch = alone.challenge()
    token = issue(ch["nonce"])
    check(alone.verify(token)[0] == 200, "in-process store: verified")
    refused(alone, token, 403, "replay", "in-process store: the replay")

    # ---- Redis down: nothing verified; back: working again ----------------------
    _, ch = a.challenge()
    pending = issue(ch["nonce"])
    redis.stop()
    status, body = a.request("POST", "/verify", body=b'{"token":"%s"}' % base64.b64encode(pending),
                             headers={"Content-Type": "application/json"})
    check(status == 503 and one_line(body) and b'"store-unavailable"' in body, f"Redis down: verify 503 ({status} {body!r})")
    status, body = b.request("POST", "/challenge", body=b"")
    check(status == 503 and b'"store-unavailable"' in body, f"Redis down: challenge 503 ({status})")
    status, _ = b.request("GET", "/healthz")
    check(status == 503, f"Redis down: healthz 503 ({status})")
    redis.start()
    status, _ = a.request("GET", "/healthz")
    check(status == 200, f"Redis back: healthz 200 ({status})")
    _, ch = b.challenge()
    status, answer = a.verify(issue(ch["nonce"]))
    check(status == 200 and answer["status"] == "affirming", f"Redis back: verified again ({status})")

    # ---- Malformed and oversized requests ---------------------------------------
    bad = [
        ("not JSON", {"Content-Type": "application/json"}, b"{token", 400, "bad-request"),
        ("no token", {"Content-Type": "application/json"}, b'{"tok": "AAAA"}', 400, "bad-request"),
        ("token not a string", {"Content-Type": "application/json"}, b'{"token": 5}', 400, "bad-request"),
        ("not base64", {"Content-Type": "application/json"}, b'{"token": "%%%%"}', 400, "bad-request"),
        ("deeply nested", {"Content-Type": "application/json"}, b"[" * 5000 + b"]" * 5000, 400, "bad-request"),
        ("not JSON at all", {"Content-Type": "application/octet-stream"}, b"\xd8\x60", 400, "bad-request"),
        ("oversized", {"Content-Type": "application/json"}, b'{"token": "' + b"A" * 70000 + b'"}', 413, "too-large"),
        ("garbage token", {"Content-Type": "application/json"}, b'{"token": "2GCEQA=="}', 403, "not-verified"),
    ]
    for what, headers, body, want, reason in bad:
        status, answer = b.request("POST", "/verify", body=body, headers=headers)
        check(status == want and one_line(answer) and f'"reason":"{reason}"'.encode() in answer,
              f"{what}: {want} with a one-line reason ({status} {answer[:120]!r})")
    status, answer = b.request("GET", "/nowhere")
    check(status == 404 and one_line(answer), f"unknown endpoint: 404 ({status})")
    _, ch = b.challenge()
    status, _ = b.verify(issue(ch["nonce"]))
    check(status == 200, "and the service keeps serving")
finally:
    codes = [inst.stop() for inst in (a, b, short, alone)]
    redis.stop()
check(codes == [0, 0, 0, 0], f"every instance stops on SIGTERM with 0 ({codes})")
finish()
