"""The suite check against made-up test lists: each way a test can be left
out of the AArch64 build, or run there as a host program, is reported."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from check_suites import check  # noqa: E402

N = "/b/normal"
T = "/b/target"
QEMU = "/usr/bin/qemu-aarch64"
NORMAL = {
    "cbor": [f"{N}/tests/cbor/test_cbor"],
    "interop": ["/usr/bin/python3", "/src/interop.py", f"{N}/tests/cms/driver"],
    "layers": ["/usr/bin/python3", "/src/check_layers.py"],
}
GOOD = {
    "aarch64_cbor": [QEMU, "-L", "/usr/aarch64-linux-gnu", f"{T}/tests/cbor/test_cbor"],
    "aarch64_interop": ["/usr/bin/python3", "/src/interop.py", f"{T}/launch/driver"],
    "image_check": ["/usr/bin/python3", "/src/check-image"],
}


def without(d, key):
    return {k: v for k, v in d.items() if k != key}


CASES = [
    # (what, target tests, host-only names, expected problem texts)
    ("every test there", GOOD, {"layers"}, []),
    ("a suite left out", without(GOOD, "aarch64_cbor"), {"layers"},
     ["cbor runs in the normal build but not as aarch64_cbor"]),
    ("a script test left out", without(GOOD, "aarch64_interop"), {"layers"},
     ["interop runs in the normal build but not as aarch64_interop"]),
    ("a host-only test not listed", GOOD, set(),
     ["layers runs in the normal build but not as aarch64_layers"]),
    ("a stale host-only name", GOOD, {"layers", "gone"},
     ["host-only list names gone, which is no test of the normal build"]),
    ("host-only yet run", {**GOOD, "aarch64_layers": NORMAL["layers"]}, {"layers"},
     ["layers is on the host-only list but also runs as aarch64_layers"]),
    ("a program run without the emulator",
     {**GOOD, "aarch64_cbor": [f"{T}/tests/cbor/test_cbor"]}, {"layers"},
     [f"aarch64_cbor runs {T}/tests/cbor/test_cbor, not its program under qemu-aarch64"]),
    ("a script handed the program itself",
     {**GOOD, "aarch64_interop": ["/usr/bin/python3", "/src/interop.py", f"{T}/tests/cms/driver"]},
     {"layers"},
     ["aarch64_interop hands its script [] where the normal build hands "
      f"['{N}/tests/cms/driver']: every program must go through a launcher"]),
]

failures = 0
for what, target, host_only, want in CASES:
    got = check(NORMAL, N, target, T, host_only)
    if got != want:
        failures += 1
        print(f"FAIL: {what}: got {got}, want {want}")
print(f"{len(CASES) - failures}/{len(CASES)} cases as expected")
sys.exit(1 if failures else 0)
