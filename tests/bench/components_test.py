#!/usr/bin/python3
"""The test build's optional-looking components never vanish silently: a
configuration without Google Benchmark, mbedTLS or GoogleTest stops, naming
the package to install; the demo's configuration (LT_TESTS=OFF) needs none
of them."""
import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from checks import Checks  # noqa: E402

SOURCE_DIR = os.environ.get("LT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
check = Checks()


def configure(*flags):
    with tempfile.TemporaryDirectory(prefix="lt-components-") as build:
        p = subprocess.run(["cmake", "-S", SOURCE_DIR, "-B", build, *flags], capture_output=True, text=True,
                           timeout=300)
    return p.returncode, re.sub(r"\s+", " ", p.stdout + p.stderr)


CASES = [
    (["-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"],
     "Google Benchmark not found: install libbenchmark-dev (scripts/install-deps does)"),
    (["-DLT_MBEDX509=/nonexistent/libmbedx509.a"], "mbedTLS not found: install libmbedtls-dev (scripts/install-deps does)"),
    (["-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"],
     "GoogleTest not found: install libgtest-dev and libgmock-dev (scripts/install-deps does), or configure with "
     "-DLT_TESTS=OFF"),
]
for flags, message in CASES:
    rc, out = configure(*flags)
    check(rc != 0 and message in out, f"{flags}: the configuration stops naming the package (exit {rc}): {out[-400:]}")
rc, out = configure("-DLT_TESTS=OFF", "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON",
                    "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DLT_MBEDX509=/nonexistent/libmbedx509.a")
check(rc == 0, f"the demo's configuration needs none of them (exit {rc}): {out[-400:]}")
sys.exit(check.summary("all checks passed"))
