#!/usr/bin/python3
"""`lumiotoken demo` on a fresh machine: no arguments, the default device made
on first use, both tokens verified."""
import os

from lt_tool import Workspace, check, finish

ws = Workspace()
for run in (1, 2):  # the first run makes the default device, the second reuses it
    rc, out, err = ws.run("demo")
    text = out.decode()
    check(rc == 0, f"run {run}: exit 0 ({err.strip()})")
    check(text.count("signature: VERIFIED") == 2 and text.count("nonce:     matches the one sent") == 2,
          f"run {run}: both tokens verified, nonces back")
    check(text.count("appraisal: affirming") == 2 and text.count("recipient: verified") == 2,
          f"run {run}: both tokens bound to the demo recipient and affirmed")
    check("format:    cose" in text and "format:    cms" in text, f"run {run}: one token of each form")
    for claim in ("Time:", "RTIC:", "Loc:", "AndroidApp:", "DevID:", "LicenseeSKID:"):
        check(claim in text, f"run {run}: the claims show {claim}")
    check(text.rstrip().endswith("both tokens verified."), f"run {run}: the verdict")
check(os.path.isfile(os.path.join(ws.env["XDG_STATE_HOME"], "lumiotoken", "device.json")), "the default device")
rc, out, err = ws.run("demo", "--device", ws.path("nodev"))
check(rc == 2, "demo on a missing device: usage error")
ws.ok("device", "init", ws.path("dev"))
rc, out, err = ws.run("demo", "--device", ws.path("dev"))
check(rc == 0 and "both tokens verified." in out.decode(), "demo on a given device")
finish()
