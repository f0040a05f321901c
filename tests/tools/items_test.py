#!/usr/bin/python3
"""`lumiotoken issue` reaches every item type and both client groups: raw
CBOR with a count, open and close items for maps and arrays, --ta-item for a
TA caller's group 3, values from files; each token opened by cbor2 as well
as by `inspect`. And --version."""
import cbor2

from lt_tool import Workspace, check, finish, group_maps, load_json, make_recipient, open_cose

ws = Workspace()
ws.ok("device", "init", ws.path("dev"))
DEV = ["--device", ws.path("dev")]
r = make_recipient()
CERT, KEY = ws.write("r.crt", r.cert_pem), ws.write("r.key", r.key_pem)
BLOB = bytes(range(256)) * 234  # 59904 bytes, read from a file
ws.write("blob.bin", BLOB)
ws.write("note.txt", "a note\nfrom a file")
ws.write("item.cbor", cbor2.dumps({"k": [1, 2]}))


def issue_and_open(name, *args):
    ws.ok("issue", "--recipient", CERT, *DEV, "--path", "cose", "-o", ws.path(name), *args)
    with open(ws.path(name), "rb") as f:
        _, payload = open_cose(f.read(), r.key)
    rc, out, err = ws.run("inspect", ws.path(name), "--key", KEY, "--cert", CERT, *DEV, "--json",
                          "--no-appraisal")
    check(rc == 0, f"{name}: verifies ({err.strip()})")
    return payload, load_json(out)


# (name, issue arguments, group, what cbor2 must find in that group before the TA's claims)
CASES = [
    ("containers", ["--item", "map:Outer", "--item", "int:A=1", "--item", "array:L", "--item", "text:=x",
                    "--item", "end-array", "--item", "end-map"], 1, [("Outer", {"A": 1, "L": ["x"]})]),
    ("unlabelled containers", ["--item", "array:R", "--item", "map", "--item", "end-map", "--item", "array:",
                               "--item", "end-array", "--item", "end-array"], 1, [("R", [{}, []])]),
    ("raw with a count", ["--item", "array:R", "--item", "raw:2=0102", "--item", "end-array"], 1,
     [("R", [1, 2])]),
    ("raw pairs in the group map", ["--item", "raw:2=6161f5"], 1, [("a", True)]),
    ("values from files", ["--item", "bytes:Blob=@" + ws.path("blob.bin"), "--item",
                           "text:Note=@" + ws.path("note.txt"), "--item", "cbor:C=@" + ws.path("item.cbor")], 1,
     [("Blob", BLOB), ("Note", "a note\nfrom a file"), ("C", {"k": [1, 2]})]),
    ("a TA caller's group 3", ["--caller", "ta", "--ta-item", "text:Purpose=test", "--ta-item", "map:M",
                               "--ta-item", "int:N=-3", "--ta-item", "end-map"], 3,
     [("Purpose", "test"), ("M", {"N": -3})]),
]
for name, args, group, want in CASES:
    payload, j = issue_and_open(name, *args)
    entries = list(cbor2.loads(payload[group]).items())
    check(entries[:len(want)] == want, f"{name}: group {group} starts {want!r} ({entries[:len(want)]!r})")
    marks = [e["ta_claim"] for e in j["claims"][str(group)]]
    check(marks[:len(want)] == [False] * len(want) and all(marks[len(want):]),
          f"{name}: inspect marks the items as the client's, the rest as the TA's ({marks})")

REFUSED = [
    (["--ta-item", "int:N=1"], "--caller ta"),
    (["--item", "raw:x=01"], "item count"),
    (["--item", "end-map:L"], "KIND:LABEL=VALUE"),
    (["--item", "bytes:B=@" + ws.path("missing")], "cannot read the item value"),
    (["--item", "bytes:B=@/dev/zero"], "larger than 1 MiB"),
]
for args, needle in REFUSED:
    rc, _, err = ws.run("issue", "--recipient", CERT, *DEV, "-o", ws.path("no"), *args)
    check(rc == 2 and needle in err, f"{args}: usage error '{needle}' ({err.strip()})")

rc, out, _ = ws.run("--version")
check(rc == 0 and out.decode().startswith("lumiotoken 1.0 ") and "libcbor" in out.decode(), "--version")
finish()
