#!/usr/bin/python3
"""The emulated device against crashes, races and hostile directories, as an
attacker or an unlucky user meets it through the real binary: concurrent
first tokens, secrets that vanish or break, links planted in the device,
a permissive umask, standard output that cannot be written, and what
`device show` says about all of it."""
import os
import stat
import subprocess
import time

from lt_tool import TOOL, Workspace, check, finish, group_maps, load_json, make_recipient

ws = Workspace()
r = make_recipient()
CERT = ws.write("r.crt", r.cert_pem)
KEY = ws.write("r.key", r.key_pem)


def mode(p):
    return stat.S_IMODE(os.lstat(p).st_mode)


# ---- seven first tokens at once on a new device: one DevID ---------------------------------
# Three rounds: the default device on its first use (made by the race's
# winner) and two devices made by `device init`. The processes start together
# (they wait for a line each from one FIFO), half on each path.
def race(n, dev=None):
    fifo = ws.path(f"go{n}")
    os.mkfifo(fifo)
    gate = os.open(fifo, os.O_RDWR)  # open without waiting for a reader
    where = ["--device", dev] if dev else []
    procs = []
    for i in range(7):
        out = ws.path(f"race{n}-{i}.tok")
        cmd = [TOOL, "issue", "--recipient", CERT, "--path", "cose" if i % 2 == 0 else "cms", *where, "-o", out]
        procs.append((subprocess.Popen(["sh", "-c", 'read x < "$0"; exec "$@"', fifo, *cmd], env=ws.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE), out))
    time.sleep(0.5)
    os.write(gate, b"go\n" * 7)
    os.close(gate)
    results = [(p.wait(timeout=120), p.stderr.read().decode(), out) for p, out in procs]
    check(all(rc == 0 for rc, _, _ in results),
          f"round {n}: seven concurrent issues all succeed ({[e.strip() for rc, e, _ in results if rc]})")
    later = ws.path(f"race{n}-later.tok")
    ws.ok("issue", "--recipient", CERT, "--path", "cose", *where, "-o", later)
    tokens = [out for rc, _, out in results if rc == 0] + [later]
    ids = set()
    for t in tokens:
        keys = where or ["--device", ws.path("state", "lumiotoken")]  # the default device, named
        j = load_json(ws.ok("inspect", t, "--key", KEY, *keys, "--json", "--no-appraisal"))
        check(j["verified"], f"round {n}: {os.path.basename(t)} verifies with the device's keys")
        ids.add(group_maps(j)["4"].get("DevID"))
    check(len(ids) == 1 and None not in ids, f"round {n}: one DevID across both paths and a later token ({ids})")


race(0)
for n in (1, 2):
    d = ws.path(f"race{n}")
    ws.ok("device", "init", d)
    race(n, d)
dev = ws.path("race1")

# A second process waits for the device, and gives up with a clear message.
holder = subprocess.Popen(["/usr/bin/python3", "-c",
                           "import fcntl, os, sys, time\n"
                           "fd = os.open(sys.argv[1], os.O_RDONLY)\n"
                           "fcntl.flock(fd, fcntl.LOCK_EX)\n"
                           "print('locked', flush=True)\n"
                           "time.sleep(30)\n", dev], stdout=subprocess.PIPE)
holder.stdout.readline()
ws.env["LUMIOTOKEN_LOCK_TIMEOUT"] = "1"
rc, _, err = ws.run("issue", "--recipient", CERT, "--device", dev, "-o", ws.path("blocked.tok"))
holder.kill()
holder.wait()
del ws.env["LUMIOTOKEN_LOCK_TIMEOUT"]
check(rc == 1 and "in use by another process" in err and dev in err and not os.path.exists(ws.path("blocked.tok")),
      f"a locked device: exit 1 after the timeout, naming the device ({err.strip()})")
ws.ok("issue", "--recipient", CERT, "--device", dev, "-o", ws.path("after.tok"))

# ---- secrets are never made again -----------------------------------------------------------
SECRETS = ("key_service.secret", "token_signing.pem", "secure_channel.key")
for name in SECRETS:
    d = ws.path("sec-" + name)
    ws.ok("device", "init", d)
    p = os.path.join(d, "secrets", name)
    with open(p, "rb") as f:
        original = f.read()
    os.remove(p)
    for cmd in (["issue", "--recipient", CERT, "-o", ws.path("never")], ["device", "show"],
                ["device", "pubkey", "--key-id", "9"], ["demo"]):
        rc, _, err = ws.run(*cmd, "--device", d)
        check(rc == 1 and p in err and "missing" in err, f"{name} deleted, {cmd[0]} {cmd[1] if len(cmd) > 1 else ''}: exit 1 naming it ({err.strip()})")
    check(not os.path.exists(p), f"{name}: never made again")
    for bad, why in ((original[:-1] if not name.endswith(".pem") else b"-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", "malformed"),):
        with open(p, "wb") as f:
            f.write(bad)
        os.chmod(p, 0o600)
        rc, _, err = ws.run("issue", "--recipient", CERT, "--device", d, "-o", ws.path("never"))
        check(rc == 1 and p in err and why in err, f"{name} {why}: exit 1 naming it ({err.strip()})")
        with open(p, "rb") as f:
            check(f.read() == bad, f"{name} {why}: left as it is")
    os.remove(p)
    os.mkdir(p)
    rc, _, err = ws.run("issue", "--recipient", CERT, "--device", d, "-o", ws.path("never"))
    check(rc == 1 and p in err, f"{name} unreadable (a directory): exit 1 naming it ({err.strip()})")
check(not os.path.exists(ws.path("never")), "no token from a device with a broken secret")

# The default device: made on first use, never remade afterwards.
ws.ok("device", "show")
default = os.path.join(ws.env["XDG_STATE_HOME"], "lumiotoken")
os.remove(os.path.join(default, "secrets", "key_service.secret"))
rc, _, err = ws.run("issue", "--recipient", CERT, "-o", ws.path("never"))
check(rc == 1 and "key_service.secret" in err and not os.path.exists(os.path.join(default, "secrets", "key_service.secret")),
      f"the default device's lost secret is an error too ({err.strip()})")

# ---- links are never followed ---------------------------------------------------------------
outside = ws.path("outside")
os.mkdir(outside)
for path in ("cms", "cose"):
    d = ws.path("link-salt-" + path)
    ws.ok("device", "init", d)
    os.makedirs(os.path.join(d, "sfs", "vendor", "data"))
    target = os.path.join(outside, "salt-" + path)
    os.symlink(target, os.path.join(d, "sfs", "vendor", "data", "salt.txt"))
    rc, _, err = ws.run("issue", "--recipient", CERT, "--path", path, "--device", d, "-o", ws.path("never"))
    check(rc == 1 and not os.path.lexists(target), f"{path}: a dangling salt link fails the token, nothing made outside ({err.strip()})")
for entry in ("sfs", "secrets"):
    d = ws.path("link-" + entry)
    ws.ok("device", "init", d)
    moved = os.path.join(outside, entry)
    os.rename(os.path.join(d, entry), moved)
    os.chmod(moved, 0o755)
    os.symlink(moved, os.path.join(d, entry))
    rc, _, err = ws.run("issue", "--recipient", CERT, "--device", d, "-o", ws.path("never"))
    check(rc == 1 and "links are not followed" in err and entry in err, f"{entry} is a link: exit 1 ({err.strip()})")
    check(mode(moved) == 0o755, f"{entry} is a link: its target's mode is left alone")
    check(not os.path.exists(os.path.join(moved, "vendor")), f"{entry} is a link: nothing made in its target")
check(not os.path.exists(ws.path("never")), "no token through a link")

# ---- modes whatever the umask -----------------------------------------------------------------
old = os.umask(0)
try:
    d = ws.path("umask0")
    ws.ok("device", "init", d)
    ws.ok("issue", "--recipient", CERT, "--device", d, "-o", ws.path("u.cms"))  # the service makes the salt
    salt = os.path.join(d, "sfs", "vendor", "data", "salt.txt")
    check(mode(salt) == 0o600, f"salt made by the token signing service under umask 000: {oct(mode(salt))}")
    for sub in ("sfs", "sfs/vendor", "sfs/vendor/data", "secrets"):
        check(mode(os.path.join(d, sub)) == 0o700, f"{sub} is 0700 under umask 000: {oct(mode(os.path.join(d, sub)))}")
    for name in SECRETS:
        check(mode(os.path.join(d, "secrets", name)) == 0o600, f"{name} is 0600 under umask 000")
    import shutil
    shutil.rmtree(os.path.join(d, "sfs"))
    ws.ok("issue", "--recipient", CERT, "--path", "cose", "--device", d, "-o", ws.path("u.cose"))
    check(mode(os.path.join(d, "sfs")) == 0o700 and mode(salt) == 0o600, "a missing sfs/ is made again 0700, the salt 0600")
finally:
    os.umask(old)

# ---- standard output that cannot be written -------------------------------------------------
dev2 = ws.path("full")
ws.ok("device", "init", dev2)
ws.ok("issue", "--recipient", CERT, "--path", "cose", "--device", dev2, "-o", ws.path("f.cose"))
for cmd in (["device", "pubkey", "--key-id", "9", "--device", dev2],
            ["inspect", ws.path("f.cose"), "--key", KEY, "--device", dev2, "--json", "--no-appraisal"],
            ["inspect", ws.path("f.cose"), "--key", KEY, "--device", dev2, "--no-appraisal"],
            ["device", "show", "--device", dev2],
            ["issue", "--recipient", CERT, "--device", dev2, "-o", "-"]):
    with open("/dev/full", "wb") as full:
        p = subprocess.run([TOOL, *cmd], stdout=full, stderr=subprocess.PIPE, env=ws.env, timeout=120)
    err = p.stderr.decode()
    check(p.returncode == 1 and "standard output" in err, f"{' '.join(cmd[:2])} > /dev/full: exit 1 with a message ({err.strip()})")

# ---- device show: the salt's real state and the secrets' real modes -------------------------
d = ws.path("show")
ws.ok("device", "init", d)
out = ws.ok("device", "show", "--device", d).decode()
check("salt absent" in out, "show: a new device has no salt")
ws.ok("issue", "--recipient", CERT, "--device", d, "-o", ws.path("s.cms"))
out = ws.ok("device", "show", "--device", d).decode()
check("salt valid, 16 bytes" in out, "show: the salt once made")
salt = os.path.join(d, "sfs", "vendor", "data", "salt.txt")
with open(salt, "wb"):
    pass
rc, out, err = ws.run("device", "show", "--device", d)
out = out.decode()
check(rc == 1 and "salt broken: 0 bytes" in out and f"lumiotoken device show: {salt}: 0 bytes, not 16" in err,
      f"show: a 0-byte salt is broken, exit 1 naming it ({rc}, {err.strip()})")
for name in SECRETS:
    check(f"{name} (0600)" in out, f"show: {name} with its real mode")
os.remove(salt)
os.chmod(os.path.join(d, "secrets", "secure_channel.key"), 0o644)
rc, out, err = ws.run("device", "show", "--device", d)
check(rc == 0 and b"secure_channel.key (0644)" in out and "secure_channel.key has mode 0644, wider than 0600" in err,
      f"show: a wider mode is shown and warned about ({err.strip()})")

finish()
