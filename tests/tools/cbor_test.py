#!/usr/bin/python3
"""`lumiotoken cbor`: diagnostic notation through the TA's own decoder, for
items made by cbor2, and clear refusals of what that decoder does not take."""
import cbor2

from lt_tool import Workspace, check, finish

ws = Workspace()

# (CBOR bytes, the diagnostic notation expected)
CASES = [
    (cbor2.dumps(0), "0"),
    (cbor2.dumps(23), "23"),
    (cbor2.dumps(2**64 - 1), "18446744073709551615"),
    (cbor2.dumps(-1), "-1"),
    (cbor2.dumps(-2**63), "-9223372036854775808"),
    (cbor2.dumps(b"\x01\xab"), "h'01ab'"),
    (cbor2.dumps(b""), "h''"),
    (cbor2.dumps("a\"b\\c\n"), '"a\\"b\\\\c\\n"'),
    (cbor2.dumps("ü€"), '"ü€"'),
    (cbor2.dumps([1, [2, 3], []]), "[1, [2, 3], []]"),
    (cbor2.dumps({1: 2, "a": {}, b"k": -3}), "{1: 2, \"a\": {}, h'6b': -3}"),
    (bytes.fromhex("f4f5f6f7")[0:1], "false"),
    (bytes.fromhex("f5"), "true"),
    (bytes.fromhex("f6"), "null"),
    (bytes.fromhex("f7"), "undefined"),
    (bytes.fromhex("f0"), "simple(16)"),
    (bytes.fromhex("f93e00"), "1.5"),
    (bytes.fromhex("fa47c35000"), "100000.0"),
    (bytes.fromhex("fb3ff199999999999a"), "1.1"),
    (bytes.fromhex("f97e00"), "NaN"),
    (bytes.fromhex("f9fc00"), "-Infinity"),
    (bytes.fromhex("c11a5a0cb1d1"), "1(1510781393)"),
    (bytes.fromhex("c0") + cbor2.dumps("2013-03-21T20:04:00Z"), '0("2013-03-21T20:04:00Z")'),
    (bytes.fromhex("c249") + bytes(range(1, 10)), "2(h'010203040506070809')"),
    (bytes.fromhex("d8") + bytes([96]) + cbor2.dumps([b"\xa1\x01\x03"]), "96([h'a10103'])"),
    (bytes.fromhex("d2d8") + bytes([99]) + cbor2.dumps(7), "18(99(7))"),
]
for data, want in CASES:
    rc, out, err = ws.run("cbor", ws.write("item.cbor", data))
    check(rc == 0 and out.decode() == want + "\n", f"{data.hex()}: {want!r} (got {out.decode()!r} {err.strip()})")

# Long containers spread over indented lines and stay valid notation.
big = {"Nonce": bytes(range(40)), "List": list(range(30)), "Map": {"a": 1}}
rc, out, _ = ws.run("cbor", ws.write("big.cbor", cbor2.dumps(big)))
text = out.decode()
check(rc == 0 and "\n  \"Nonce\": h'" in text and "\n  \"List\": [" in text, f"indented layout ({text!r})")
# Standard input.
rc, out, _ = ws.run("cbor", "-", stdin=cbor2.dumps([1, "x"]))
check(rc == 0 and out == b'[1, "x"]\n', "standard input")

# What the TA's decoder refuses: exit 1 with a reason.
REFUSED = [
    (b"", "empty"),
    (bytes.fromhex("9f01ff"), "indefinite"),
    (bytes.fromhex("0102"), "after the first item"),
    (bytes.fromhex("83 01 02").replace(b" ", b""), "truncated"),
    (bytes.fromhex("5a00000010"), "truncated"),
    (bytes.fromhex("8181818181818181818181818101"), "nested deeper"),
    (bytes.fromhex("3bffffffffffffffff"), "below -2^63"),
    (bytes.fromhex("f818"), "simple value"),
]
for data, needle in REFUSED:
    rc, out, err = ws.run("cbor", ws.write("bad.cbor", data))
    check(rc == 1 and needle in err and out == b"", f"{data.hex()}: refused with '{needle}' ({rc}, {err.strip()})")

# A whole token prints too.
rc, out, err = ws.run("issue", "--recipient", ws.write("r.crt", __import__("lt_tool").make_recipient().cert_pem),
                      "--path", "cose", "-o", ws.path("t.cose"))
rc, out, err = ws.run("cbor", ws.path("t.cose"))
check(rc == 0 and out.decode().startswith("96([\n  h'a10103',\n  {5: h'"), "a COSE token in notation")

finish()
