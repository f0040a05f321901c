#!/usr/bin/python3
"""Checks the encoder against an independent decoder (cbor2): every line the
vector tool prints is decoded by cbor2 and compared with the value the tree
generator meant to encode."""
import io
import math
import struct
import subprocess
import sys

import cbor2


class W:
    """A container wrapped in a byte string."""

    def __init__(self, inner):
        self.inner = inner


class M:
    """A map as its entries in order (keeps duplicate labels visible)."""

    def __init__(self, entries):
        self.entries = entries


class TAG:
    def __init__(self, tag, value):
        self.tag, self.value = tag, value


def T(h):
    return bytes.fromhex(h).decode("utf-8")


def B(h):
    return bytes.fromhex(h)


def S(v):
    named = {20: False, 21: True, 22: None, 23: cbor2.undefined}
    return named[v] if v in named else cbor2.CBORSimpleValue(v)


def F32(h):
    return ("f32", struct.unpack(">f", bytes.fromhex(h))[0])


def F64(h):
    return ("f64", struct.unpack(">d", bytes.fromhex(h))[0])


def BIG(b):
    return int.from_bytes(b, "big")


def NBIG(b):
    return -1 - int.from_bytes(b, "big")


def same_float(a, b):
    if not isinstance(a, float):
        return False
    if math.isnan(b):
        return math.isnan(a)
    return a == b and math.copysign(1, a) == math.copysign(1, b)


def same(actual, want):
    if isinstance(want, tuple) and want[0] in ("f32", "f64"):
        return same_float(actual, want[1])
    if isinstance(want, W):
        return isinstance(actual, bytes) and same(cbor2.loads(actual), want.inner)
    if isinstance(want, TAG):
        return isinstance(actual, cbor2.CBORTag) and actual.tag == want.tag and same(actual.value, want.value)
    if isinstance(want, M):
        if not isinstance(actual, dict):
            return False
        last = {}
        for k, v in want.entries:
            last[k] = v  # a later duplicate label wins, as in any dict
        return set(actual) == set(last) and all(same(actual[k], v) for k, v in last.items())
    if isinstance(want, list):
        return isinstance(actual, list) and len(actual) == len(want) and all(same(a, w) for a, w in zip(actual, want))
    if isinstance(want, bool) or want is None or want is cbor2.undefined:
        return actual is want
    if isinstance(want, int):
        return isinstance(actual, int) and not isinstance(actual, bool) and actual == want
    return type(actual) is type(want) and actual == want


def decode_all(data):
    fp = io.BytesIO(data)
    dec = cbor2.CBORDecoder(fp)
    items = []
    while fp.tell() < len(data):
        items.append(dec.decode())
    return items


def main():
    tool = sys.argv[1]
    out = subprocess.run([tool, "300"], check=True, capture_output=True, text=True).stdout
    env = dict(W=W, M=M, TAG=TAG, T=T, B=B, S=S, F32=F32, F64=F64, BIG=BIG, NBIG=NBIG)
    failures = checked = 0
    for line in out.splitlines():
        hexdata, expr = line.split("\t")
        want = eval(expr, env)  # our own tool's output
        got = decode_all(bytes.fromhex(hexdata))
        checked += 1
        if not same(got, want):
            failures += 1
            if failures <= 5:
                print("MISMATCH", hexdata[:200], "\n  want", expr[:300], "\n  got ", repr(got)[:300])
    print(f"cbor2 oracle: {checked} encodings checked, {failures} mismatches")
    print(f"{checked - failures} passed, {failures} failed")
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
