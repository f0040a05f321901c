"""scripts/check-image against stand-in images (tests/cmake/fixture_ta.c):
it accepts the right one and rejects each broken one for its own reason."""
import os
import subprocess
import sys
import tempfile

SRC = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(SRC))
CHECK = os.path.join(ROOT, "scripts", "check-image")
FIXTURE = os.path.join(SRC, "fixture_ta.c")

CROSS_CC = sys.argv[1] if len(sys.argv) > 1 else "aarch64-linux-gnu-gcc"
HOST_CC = sys.argv[2] if len(sys.argv) > 2 else "gcc"
LIBC = "/usr/aarch64-linux-gnu/lib/libc.so.6"

PIC = ["-fPIC", "-shared", "-nostdlib", "-O1", "-fvisibility=hidden", "-Wl,-z,noexecstack"]

# name, compiler, extra flags, expected verdict: None = accepted, else a
# fragment of the reason it must give.
CASES = [
    ("right", CROSS_CC, [], None),
    ("imports malloc", CROSS_CC, ["-DIMPORT=malloc"], "imports malloc"),
    ("imports an undeclared vael_ name", CROSS_CC, ["-DIMPORT=vael_frobnicate"], "imports vael_frobnicate"),
    ("imports a C++ runtime routine", CROSS_CC, ["-DIMPORT=__cxa_guard_acquire"], "imports __cxa_guard_acquire"),
    ("imports a libgcc atomic helper", CROSS_CC, ["-DIMPORT=__aarch64_cas4_acq_rel"], "imports __aarch64_cas4_acq_rel"),
    ("a helper left visible", CROSS_CC, ["-DEXTRA_EXPORT"], "exports lt_helper_left_visible"),
    ("no TA_METADATA", CROSS_CC, ["-DNO_METADATA"], "does not export TA_METADATA"),
    ("wrong heap size", CROSS_CC, ["-DHEAP_SIZE=262144"], "ta_heapSize holds"),
    ("wrong TA name", CROSS_CC, ['-DAPP_NAME="lumiotokeN"'], "TA_APP_NAME holds"),
    ("writable property", CROSS_CC, ["-DWRITABLE_PROPERTY"], "ta_heapSize lies in writable"),
    ("metadata UUID differs", CROSS_CC,
     ['-DMETADATA="n=lumiotoken;p=crypto;s=4e;u=ffeeddccbbaa99887766554433221100"'], "differs from TA_UUID"),
    ("metadata fields out of order", CROSS_CC,
     ['-DMETADATA="p=crypto;n=lumiotoken;s=4e;u=00112233445566778899aabbccddeeff"'], "not n, p, s, u"),
    ("metadata serves another service", CROSS_CC,
     ['-DMETADATA="n=lumiotoken;p=crypto;s=4f;u=00112233445566778899aabbccddeeff"'], "s=4f"),
    ("static constructor", CROSS_CC, ["-DCONSTRUCTOR"], "INIT_ARRAY"),
    ("thread-local data", CROSS_CC, ["-DTLS"], "thread-local"),
    ("text relocation", CROSS_CC, ["-DTEXT_RELOCATION", "-Wl,-z,notext"], "text relocations"),
    ("links the C library", CROSS_CC, ["-Wl,--no-as-needed", LIBC], "needs libraries: libc.so.6"),
    ("built for the host", HOST_CC, [], "not an AArch64 image"),
]


def main():
    passed = failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        for i, (name, cc, flags, want) in enumerate(CASES):
            out = os.path.join(tmp, f"case{i}.so")
            build = subprocess.run([cc, *PIC, FIXTURE, *flags, "-o", out], capture_output=True, text=True)
            if build.returncode != 0:
                print(f"FAIL {name}: fixture did not build:\n{build.stderr}")
                failed += 1
                continue
            res = subprocess.run([sys.executable, CHECK, out], capture_output=True, text=True)
            if want is None:
                ok = res.returncode == 0
                why = res.stderr.strip()
            else:
                ok = res.returncode != 0 and want in res.stderr
                why = f"wanted a rejection mentioning {want!r}; got rc {res.returncode}: {res.stderr.strip()}"
            if ok:
                passed += 1
                print(f"ok   {name}")
            else:
                failed += 1
                print(f"FAIL {name}: {why}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
