#!/usr/bin/env python3
"""scripts/check-layers passes on the tree and fails on each include that
climbs: a folder above, an unnamed sibling, the host platform reaching into
the core."""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.environ.get("LT_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = os.path.join(ROOT, "scripts", "check-layers")


def run(root):
    p = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr


def tree_with(path, include):
    """A copy of the real table and folders, with one include added to one file."""
    tmp = tempfile.mkdtemp(prefix="layers-")
    shutil.copy(os.path.join(ROOT, "layers.txt"), tmp)
    for line in open(os.path.join(ROOT, "layers.txt"), encoding="utf-8"):
        folder = line.split("#", 1)[0].partition(":")[0].strip()
        if folder:
            shutil.copytree(os.path.join(ROOT, folder), os.path.join(tmp, folder), dirs_exist_ok=True)
    with open(os.path.join(tmp, path), "a", encoding="utf-8") as f:
        f.write(f'#include "{include}"\n')
    return tmp


failures = []
rc, out = run(ROOT)
if rc != 0:
    failures.append(f"the tree itself: exit {rc}\n{out}")

# (file that gains the include, what it includes, what the message must say)
CASES = [
    ("cbor/encode.cpp", "context/result.h", "cbor/ includes context/result.h"),          # a codec on the vocabulary
    ("context/svc_ctx.h", "token/lumio_svc.h", "context/ includes token/lumio_svc.h"),    # the vocabulary on the operations
    ("claims/time_rtic.cpp", "token/claim_selection.h", "claims/ includes token/"),       # a collector on its caller
    ("claims/app_ta.cpp", "cose/es256.h", "claims/ includes cose/es256.h"),               # a sibling the table does not name
    ("base/alloc.cpp", "cbor/encode.h", "base/ includes cbor/encode.h"),                  # the foundation on a codec
    ("platform/log.h", "base/alloc.h", "platform/ includes base/alloc.h"),                # the interface on the core
    ("platform/host/services/log.cpp", "cbor/encode.h",
     "platform/host/services/ includes cbor/encode.h"),                                 # the host on the core
    ("platform/host/services/storage.cpp", "platform/host/device/device.h",
     "platform/host/services/ includes platform/host/device/device.h"),                 # a service on the device
    ("platform/host/control/faults.cpp", "platform/host/peers/rtic.h",
     "platform/host/control/ includes platform/host/peers/rtic.h"),                     # control on a peer
    ("shell/entry.cpp", "tools/commands.h", "shell/ includes tools/commands.h"),          # the core on the tools
]
for path, include, expect in CASES:
    tmp = tree_with(path, include)
    try:
        rc, out = run(tmp)
        if rc != 1 or expect not in out:
            failures.append(f"{path} including {include}: exit {rc}, wanted 1 with '{expect}'\n{out}")
    finally:
        shutil.rmtree(tmp)

for f in failures:
    print("FAIL:", f)
print(f"{len(CASES) + 1 - len(failures)} of {len(CASES) + 1} layer cases pass")
sys.exit(1 if failures else 0)
