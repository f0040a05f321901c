#!/usr/bin/python3
"""Every device survives a kill or an I/O error anywhere: the real binary
run under strace, which kills it (SIGKILL) or fails one system call with
EIO at a chosen call, for a first use of the default device, `device
init`, a first salt and a normal token, on both paths. After each fault
the device must issue tokens again (a first use finished by the next
command), with the DevID it had, or for a device that had none yet one
DevID from then on; no secret and no salt that existed after the fault is
made again; no temporary file stays; the output is absent or a whole token.

The points: every call of the system calls that change files (write,
fsync, link, rename, unlink, mkdir, fchmod, flock), evenly spread up to
half of LT_KILL_SWEEP_POINTS, the rest evenly spread over every other
traced call (open, stat, read, getdents, close)."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import cbor2
from cryptography.hazmat.primitives import serialization

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
from lt_tool import TOOL, check, finish, make_recipient, open_cose  # noqa: E402

POINTS = int(os.environ.get("LT_KILL_SWEEP_POINTS", "40"))
CHANGING = ["write", "fsync", "fdatasync", "linkat", "renameat", "renameat2", "unlinkat", "mkdirat",
            "mkdir", "fchmod", "flock"]
LOOKING = ["openat", "newfstatat", "read", "getdents64", "close"]
TRACED = ",".join(CHANGING + LOOKING)

if not shutil.which("strace"):
    print("strace is missing (scripts/install-deps installs it)")
    sys.exit(1)

top = tempfile.TemporaryDirectory(prefix="lt-kill-")
ROOT = top.name
r = make_recipient()
KEY = serialization.load_pem_private_key(r.key_pem, None)
CERT = os.path.join(ROOT, "r.crt")
with open(CERT, "wb") as f:
    f.write(r.cert_pem)


def env_for(state):
    e = dict(os.environ)
    e["XDG_STATE_HOME"] = state
    e["HOME"] = os.path.join(ROOT, "home")
    return e


def run(args, state, strace=None):
    cmd = [TOOL, *args]
    env = env_for(state)
    if strace:
        # LeakSanitizer cannot work under ptrace: no leak check in the sanitizer build here.
        env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1"
        cmd = ["strace", "-f", "-qq", "-o", strace[0], "-e", "trace=" + TRACED, *strace[1:], *cmd]
    p = subprocess.run(cmd, capture_output=True, env=env, timeout=120)
    return p.returncode, p.stderr.decode(errors="replace")


def dev_id(token):
    _, payload = open_cose(token, KEY)
    return cbor2.loads(payload[4])["DevID"]


def whole(path, cose):
    """A whole token: a COSE token opens; a CMS one is one DER item filling the file."""
    with open(path, "rb") as f:
        data = f.read()
    if cose:
        try:
            dev_id(data)
            return True
        except Exception:  # noqa: BLE001 - any failure to open is a broken token
            return False
    if len(data) < 4 or data[0] != 0x30 or data[1] & 0x80 == 0:
        return False
    n = data[1] & 0x7F
    return 2 + n + int.from_bytes(data[2:2 + n], "big") == len(data)


def files_below(d, sub):
    out = {}
    base = os.path.join(d, sub)
    for root, _, names in os.walk(base):
        for n in names:
            p = os.path.join(root, n)
            if not os.path.islink(p) and os.path.isfile(p):
                with open(p, "rb") as f:
                    out[os.path.relpath(p, d)] = f.read()
    return out


def pending(d):
    found = []
    for root, _, names in os.walk(d):
        found += [os.path.join(root, n) for n in names if re.match(r"^\..+\.new-\d+-[0-9a-f]+-\d+$", n)]
    return found


class Scenario:
    """name; the command; where the device is (None: the default device);
    make(work) prepares its state; before: the DevID its device has."""

    def __init__(self, name, args, device, make, cose, known_id):
        self.name, self.args, self.device, self.make, self.cose, self.known_id = (
            name, args, device, make, cose, known_id)


def issue_args(path, device, out):
    return ["issue", "--recipient", CERT, "--path", path, *(["--device", device] if device else []), "-o", out]


# Templates: a device made by `device init` (no salt yet) and one that has
# issued a token (salt made); each point works on a fresh copy.
templates = os.path.join(ROOT, "templates")
os.makedirs(templates)
fresh = os.path.join(templates, "fresh")
rc, err = run(["device", "init", fresh], os.path.join(ROOT, "unused"))
assert rc == 0, err
salted = os.path.join(templates, "salted")
shutil.copytree(fresh, salted, symlinks=True)
rc, err = run(issue_args("cose", salted, os.path.join(ROOT, "t.cose")), os.path.join(ROOT, "unused"))
assert rc == 0, err
with open(os.path.join(ROOT, "t.cose"), "rb") as f:
    SALTED_ID = dev_id(f.read())


def with_copy(template):
    def make(work):
        shutil.copytree(template, os.path.join(work, "dev"), symlinks=True)
    return make


def nothing(work):
    pass


def scenarios():
    out = []
    for path in ("cms", "cose"):
        out.append(Scenario(f"first use ({path})", lambda w, p=path: issue_args(p, None, os.path.join(w, "out", "t")),
                            None, nothing, path == "cose", None))
    out.append(Scenario("device init", lambda w: ["device", "init", os.path.join(w, "dev")], "dev", nothing, None, None))
    for path in ("cms", "cose"):
        out.append(Scenario(f"first salt ({path})",
                            lambda w, p=path: issue_args(p, os.path.join(w, "dev"), os.path.join(w, "out", "t")),
                            "dev", with_copy(fresh), path == "cose", None))
        out.append(Scenario(f"normal issue ({path})",
                            lambda w, p=path: issue_args(p, os.path.join(w, "dev"), os.path.join(w, "out", "t")),
                            "dev", with_copy(salted), path == "cose", SALTED_ID))
    return out


def prepare(s, n):
    work = os.path.join(ROOT, f"w{n}")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "out"))
    s.make(work)
    return work


def device_dir(s, work):
    return os.path.join(work, s.device) if s.device else os.path.join(work, "state", "lumiotoken")


def calls_of(s):
    """The traced calls of a clean run, in order: (name, its invocation number)."""
    work = prepare(s, "count")
    trace = os.path.join(ROOT, "trace")
    rc, err = run(s.args(work), os.path.join(work, "state"), strace=(trace,))
    assert rc == 0, f"{s.name}: the clean run failed: {err}"
    seen, calls = {}, []
    with open(trace) as f:
        for line in f:
            m = re.match(r"^(?:\d+\s+)?(\w+)\(", line)
            if m and "resumed>" not in line:
                seen[m.group(1)] = seen.get(m.group(1), 0) + 1
                calls.append((m.group(1), seen[m.group(1)]))
    return calls


def spread(items, n):
    if len(items) <= n:
        return list(items)
    return [items[(i * len(items)) // n] for i in range(n)]


def points_of(calls):
    changing = [c for c in calls if c[0] in CHANGING]
    chosen = spread(changing, POINTS // 2)
    rest = [c for c in calls if c not in chosen]
    return chosen + spread(rest, POINTS - len(chosen))


def after_fault(s, work, what, fault_rc, fault_err):
    """The device once the fault is over: it works, as it did."""
    dev = device_dir(s, work)
    state = os.path.join(work, "state")
    made = os.path.exists(os.path.join(dev, "device.json"))
    secrets = files_below(dev, "secrets") if os.path.isdir(dev) else {}
    salts = files_below(dev, "sfs") if os.path.isdir(dev) else {}
    target = os.path.join(work, "out", "t")
    if s.cose is not None:
        check(not os.path.exists(target) or whole(target, s.cose),
              f"{what}: the output is absent or a whole token (exit {fault_rc})")
        check(os.listdir(os.path.join(work, "out")) in ([], ["t"]), f"{what}: nothing else in the output directory")
        check(fault_rc != 0 or os.path.exists(target), f"{what}: a success wrote its token")
    if s.name == "device init":
        rc, err = run(["device", "init", dev], state)
        check(rc == 0 or (made and "already holds a device" in err),
              f"{what}: device init afterwards finishes the device or finds it made ({err.strip()})")
    ids = []
    for k in range(1 if s.known_id else 2):
        tok = os.path.join(work, f"after{k}.cose")
        rc, err = run(issue_args("cose", dev if s.device else None, tok), state)
        if not check(rc == 0, f"{what}: the device issues tokens afterwards ({err.strip()}; fault: exit {fault_rc} {fault_err.strip()[:200]})"):
            return
        with open(tok, "rb") as f:
            ids.append(dev_id(f.read()))
    if s.known_id:
        check(ids[0] == s.known_id, f"{what}: the DevID it had ({ids[0].hex()} vs {s.known_id.hex()})")
    else:
        check(ids[0] == ids[1], f"{what}: one DevID from then on ({ids[0].hex()} vs {ids[1].hex()})")
    now_secrets = files_below(dev, "secrets")
    for rel, data in secrets.items():
        if rel.endswith(".pub.pem") or re.search(r"\.new-", rel):
            continue
        check(now_secrets.get(rel) == data, f"{what}: {rel}, there after the fault, is never made again")
    now_salts = files_below(dev, "sfs")
    for rel, data in salts.items():
        if not re.search(r"\.new-", rel):
            check(now_salts.get(rel) == data, f"{what}: {rel}, there after the fault, is never made again")
    check(not pending(dev), f"{what}: no temporary file stays ({pending(dev)})")


total = 0
start = time.process_time()
children = os.times()
for s in scenarios():
    calls = calls_of(s)
    points = points_of(calls)
    for kind in ("signal=KILL", "error=EIO"):
        for n, (name, k) in enumerate(points):
            work = prepare(s, n)
            what = f"{s.name}, {kind.split('=')[1]} at {name} #{k}"
            rc, err = run(s.args(work), os.path.join(work, "state"),
                          strace=("/dev/null", "-e", f"inject={name}:{kind}:when={k}"))
            after_fault(s, work, what, rc, err)
            shutil.rmtree(work, ignore_errors=True)
            total += 1
    print(f"{s.name}: {len(calls)} traced calls, {len(points)} points, both faults")
used = os.times()
cpu = (used.children_user + used.children_system - children.children_user - children.children_system
       + time.process_time() - start)
print(f"{total} faults injected, {cpu:.1f} s of CPU")
finish()
