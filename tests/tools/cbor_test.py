#!/usr/bin/python3
"""`lumiotoken cbor`: diagnostic notation through the verifier's decoder
(libcbor), for items made by cbor2 and by hand (indefinite lengths, the
whole integer range, deep nesting), and clear refusals of what is not
well-formed or beyond the decoder's bounds."""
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
    (bytes.fromhex("9f01ff"), "[_ 1]"),
    (bytes.fromhex("bf6161f4ff"), '{_ "a": false}'),
    (bytes.fromhex("5f41014102ff"), "h'0102'"),
    (bytes.fromhex("8181818181818181818181818101"), "[" * 13 + "1" + "]" * 13),
    (bytes.fromhex("3bffffffffffffffff"), "-18446744073709551616"),
    (bytes.fromhex("1bffffffffffffffff"), "18446744073709551615"),
    (bytes.fromhex("f820"), "simple(32)"),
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

# What is not one well-formed item, or beyond the bounds: exit 1 with a reason.
REFUSED = [
    (b"", "empty"),
    (bytes.fromhex("9f01"), "truncated"),
    (bytes.fromhex("ff"), "break"),
    (bytes.fromhex("5f4101617aff"), "chunk of another type"),
    (bytes.fromhex("1c"), "reserved"),
    (b"\x81" * 257 + b"\x01", "nested deeper than 256"),
    # A declared count is never allocated before its members are read.
    (bytes.fromhex("9bffffffffffffffff"), "truncated"),
    (bytes.fromhex("bb7fffffffffffffff"), "truncated"),
    (bytes.fromhex("0102"), "after the first item"),
    (bytes.fromhex("83 01 02").replace(b" ", b""), "truncated"),
    (bytes.fromhex("5a00000010"), "truncated"),
    (bytes.fromhex("f818"), "simple value"),
]
for data, needle in REFUSED:
    rc, out, err = ws.run("cbor", ws.write("bad.cbor", data))
    check(rc == 1 and needle in err and out == b"", f"{data.hex()}: refused with '{needle}' ({rc}, {err.strip()})")

# An input larger than the stated limit is refused before it is decoded.
rc, out, err = ws.run("cbor", ws.write("huge.cbor", b"\x9f" + b"\x00" * (1 << 20) + b"\xff"))
check(rc == 2 and "larger than 1 MiB" in err, f"a file above 1 MiB: refused ({err.strip()})")
rc, out, err = ws.run("cbor", "/dev/zero")
check(rc == 2 and "larger than 1 MiB" in err, f"an endless input: refused ({err.strip()})")

# 255 levels with a 3900-byte string on each: laid out without rendering
# every level whole (which took 340 MB for this 1 MB item).
deep = 1
for _ in range(255):
    deep = [b"\xab" * 3900, deep]
rc, rss = ws.peak_kb("cbor", ws.write("deep.cbor", cbor2.dumps(deep)))
check(rc == 0 and rss < 100 * 1024, f"a deep item with long strings: at most 100 MB resident ({rss} KB)")

# A whole token prints too.
rc, out, err = ws.run("issue", "--recipient", ws.write("r.crt", __import__("lt_tool").make_recipient().cert_pem),
                      "--path", "cose", "-o", ws.path("t.cose"))
rc, out, err = ws.run("cbor", ws.path("t.cose"))
check(rc == 0 and out.decode().startswith("96([\n  h'a10103',\n  {5: h'"), "a COSE token in notation")

finish()
