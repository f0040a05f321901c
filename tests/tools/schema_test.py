#!/usr/bin/python3
"""`inspect --json` is typed and versioned: every vector's expected output and
the outputs of tokens that fail at each step validate against
docs/inspect-json.schema.json (Debian's python3-jsonschema), and each CBOR
type comes out as its own JSON form."""
import glob
import json
import os

import cbor2
import jsonschema

from lt_tool import SOURCE_DIR, Workspace, check, finish, load_json, make_recipient

with open(os.path.join(SOURCE_DIR, "docs", "inspect-json.schema.json")) as f:
    SCHEMA = json.load(f)
jsonschema.Draft202012Validator.check_schema(SCHEMA)
VALIDATOR = jsonschema.Draft202012Validator(SCHEMA)


def valid(j, what):
    errors = sorted(VALIDATOR.iter_errors(j), key=lambda e: list(e.path))
    return check(not errors, f"{what}: valid against the schema ({[e.message[:120] for e in errors[:3]]})")


vectors = sorted(glob.glob(os.path.join(SOURCE_DIR, "data", "vectors", "*.json")))
check(len(vectors) == 10, f"ten vector outputs ({len(vectors)})")
for path in vectors:
    with open(path) as f:
        valid(json.load(f), os.path.basename(path))

ws = Workspace()
ws.ok("device", "init", ws.path("dev"))
DEV = ["--device", ws.path("dev")]
r = make_recipient()
CERT, KEY = ws.write("r.crt", r.cert_pem), ws.write("r.key", r.key_pem)


def inspect(token_path, *extra):
    rc, out, err = ws.run("inspect", token_path, "--key", KEY, "--cert", CERT, *DEV, "--json", *extra)
    return rc, load_json(out), err


# Every CBOR type as its own JSON form.
items = {
    "Big": cbor2.dumps(2**64 - 1).hex(),
    "Neg": cbor2.dumps(-2**53).hex(),
    "Nan": "f97e00", "Inf": "f97c00", "NegInf": "f9fc00", "Half": "f93e00",
    "Undef": "f7", "Simple": "f0", "Tagged": cbor2.dumps(cbor2.CBORTag(1, 1798000000)).hex(),
    "IntKeys": cbor2.dumps({1: "a", -2: {3: b"\x04"}}).hex(),
}
args = ["--item", "text:Nonce=00112233"]
for label, hexv in items.items():
    args += ["--item", f"cbor:{label}={hexv}"]
ws.ok("issue", "--recipient", CERT, *DEV, "--path", "cose", *args, "-o", ws.path("typed.cose"))
rc, j, err = inspect(ws.path("typed.cose"), "--no-appraisal")
valid(j, "a token of every CBOR type")
got = {e["label"]: e["value"] for e in j["claims"]["1"] if not e["ta_claim"]}
want = {
    "Nonce": "00112233",  # a text item: never taken for the byte string a nonce is
    "Big": {"int": "18446744073709551615"},
    "Neg": {"int": "-9007199254740992"},
    "Nan": {"float": "NaN"}, "Inf": {"float": "Infinity"}, "NegInf": {"float": "-Infinity"}, "Half": {"float": 1.5},
    "Undef": {"simple": "undefined"}, "Simple": {"simple": 16},
    "Tagged": {"tag": 1, "value": 1798000000},
    "IntKeys": {"map": [[1, "a"], [-2, {"map": [[3, {"bytes": "04"}]]}]]},
}
for label, value in want.items():
    check(got.get(label) == value, f"{label}: {value} ({got.get(label)})")
check(j["version"] == 2, "the object says its version")
time = [e["value"] for e in j["claims"]["1"] if e["ta_claim"] and e["label"] == "Time"]
check(len(time) == 1 and time[0]["tag"] == 1 and isinstance(time[0]["value"], int), f"the TA's Time keeps its tag ({time})")
ws.ok("issue", "--recipient", CERT, *DEV, "--nonce", "00112233", "-o", ws.path("nonce.cms"))
_, j, _ = inspect(ws.path("nonce.cms"))
check([e["value"] for e in j["claims"]["1"] if e["label"] == "Nonce"] == [{"bytes": "00112233"}],
      "the real nonce is a byte string")
valid(j, "a CMS token with its appraisal")

# Outputs of tokens that fail, at several steps, validate too.
with open(ws.path("typed.cose"), "rb") as f:
    good = f.read()
damaged = ws.write("damaged.cose", good[:-40] + bytes(40))
for what, path, extra in (("damaged", damaged, []), ("empty", ws.write("empty.tok", b""), []),
                          ("not a token", ws.write("junk.tok", b"\x01\x02"), []),
                          ("no device key trusted", ws.path("typed.cose"), ["--no-appraisal"])):
    args = ["inspect", path, "--key", KEY, "--cert", CERT, "--json", *extra]
    args += ["--trust-demo-key"] if what == "no device key trusted" else DEV
    rc, out, err = ws.run(*args)
    j = load_json(out)
    check(rc == 1 and j["error"] and j["error_step"], f"{what}: exit 1 with an error and its step ({j['error_step']})")
    valid(j, what)
finish()
