#!/usr/bin/python3
"""client/example/issue_token.cpp: it issues a COSE-path token with a fresh
nonce through the client library, and `lumiotoken inspect` affirms it."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tools"))
from lt_tool import DEMO_DIR, Workspace, check, finish, load_json  # noqa: E402

EXAMPLE = sys.argv[1]
ws = Workspace()
dev = ws.path("dev")
ws.ok("device", "init", dev)
token = ws.path("t.cose")
p = subprocess.run([EXAMPLE, dev, f"{DEMO_DIR}/recipient.crt", token], capture_output=True, text=True,
                   env=ws.env, timeout=120)
m = re.fullmatch(r"issued a (\d+)-byte token for the nonce ([0-9a-f]{32}) -> (.*)\n", p.stdout)
check(p.returncode == 0 and m and m.group(3) == token and int(m.group(1)) == os.path.getsize(token),
      f"the example issues a token ({p.returncode}, {p.stdout!r}, {p.stderr!r})")
if m:
    rc, out, err = ws.run("inspect", token, "--key", f"{DEMO_DIR}/recipient.key", "--cert",
                          f"{DEMO_DIR}/recipient.crt", "--device", dev, "--expect-nonce", m.group(2),
                          "--max-age", "300", "--json")
    j = load_json(out)
    check(rc == 0 and j["format"] == "cose" and j["verified"] and j["appraisal"]["status"] == "affirming",
          f"the verifier affirms the example's token ({rc}, {err.strip()})")
p = subprocess.run([EXAMPLE], capture_output=True, text=True)
check(p.returncode == 2 and p.stderr == "usage: lumio_client_example DEVICE_DIR RECIPIENT_CERT OUT\n", "usage")
p = subprocess.run([EXAMPLE, ws.path("nodev"), f"{DEMO_DIR}/recipient.crt", ws.path("x")], capture_output=True,
                   text=True)
check(p.returncode == 1 and p.stderr.startswith("lumio_client_example: no device at "), f"no device ({p.stderr})")
finish()
