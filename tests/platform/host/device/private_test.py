#!/usr/bin/python3
"""A device only its owner can touch: every directory 0700 and every file
0600 whatever the umask; a device with a file or directory that group or
others may write, or that another user owns, refused naming the path and
its mode or owner (by every command, `device show` too); a creation that
stopped half way finished by the next `device init`, its secrets kept and
the temporary files of killed writes removed."""
import os
import pwd
import stat
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools"))
from lt_tool import Workspace, check, finish, make_recipient  # noqa: E402

ws = Workspace()
r = make_recipient()
CERT = ws.write("r.crt", r.cert_pem)


def mode(p):
    return stat.S_IMODE(os.lstat(p).st_mode)


def tree(d):
    """Every path below d with its mode, d itself first."""
    out = {d: mode(d)}
    for root, dirs, files in os.walk(d):
        for n in dirs + files:
            out[os.path.join(root, n)] = mode(os.path.join(root, n))
    return out


# ---- umask 000: nothing of a device is open to anyone else ------------------------------------
old = os.umask(0)
try:
    d = ws.path("u0", "dev")  # its parent is made too, as the user's
    ws.ok("device", "init", d)
    ws.ok("issue", "--recipient", CERT, "--device", d, "-o", ws.path("u0.cms"))
    ws.ok("issue", "--recipient", CERT, "--path", "cose", "-o", ws.path("u0.cose"))  # the default device
    default = os.path.join(ws.env["XDG_STATE_HOME"], "lumiotoken")
    for dev in (d, default):
        for p, m in tree(dev).items():
            want = 0o700 if os.path.isdir(p) else 0o600
            check(m == want, f"umask 000: {os.path.relpath(p, ws.dir)} is {oct(want)} ({oct(m)})")
    check(os.path.exists(os.path.join(d, "sfs", "vendor", "data", "salt.txt")), "umask 000: the salt was made")
finally:
    os.umask(old)

# ---- loose modes: refused by every command, naming the path and the mode ----------------------
base = ws.path("loose-base")
ws.ok("device", "init", base)
ws.ok("issue", "--recipient", CERT, "--device", base, "-o", ws.path("base.cms"))
COMMANDS = (["issue", "--recipient", CERT, "-o", ws.path("never")], ["device", "show"],
            ["device", "pubkey", "--key-id", "9"])
CASES = (("", 0o777), ("", 0o720), ("device.json", 0o666), ("sfs", 0o707), ("sfs/vendor/data", 0o770),
         ("sfs/vendor/data/salt.txt", 0o622), ("secrets", 0o777), ("secrets/key_service.secret", 0o660),
         ("secrets/token_signing.pem.pub.pem", 0o646))
for rel, loose in CASES:
    p = os.path.join(base, rel) if rel else base
    was = mode(p)
    os.chmod(p, loose)
    for cmd in COMMANDS:
        rc, _, err = ws.run(*cmd, "--device", base)
        check(rc == 1 and "refused" in err and p.rstrip("/") + " has mode " + format(loose, "04o") in err,
              f"{rel or 'the device directory'} at {oct(loose)}: {cmd[0]} {cmd[1]} refuses naming path and mode ({err.strip()})")
    os.chmod(p, was)
check(not os.path.exists(ws.path("never")), "no token from a device others may write")
rc, _, err = ws.run("issue", "--recipient", CERT, "--device", base, "-o", ws.path("again.cms"))
check(rc == 0, f"modes put back: the device works again ({err.strip()})")
os.chmod(os.path.join(base, "secrets", "secure_channel.key"), 0o640)
rc, _, err = ws.run("device", "show", "--device", base)
check(rc == 0 and "secure_channel.key has mode 0640, wider than 0600" in err,
      f"readable by group (not writable): shown with a warning, not refused ({err.strip()})")
os.chmod(os.path.join(base, "secrets", "secure_channel.key"), 0o600)

# A world-writable directory given for a new device is not made private behind the user's back.
loose_dir = ws.path("given")
os.mkdir(loose_dir)
os.chmod(loose_dir, 0o777)
rc, _, err = ws.run("device", "init", loose_dir)
check(rc == 1 and loose_dir + " has mode 0777" in err and not os.path.exists(os.path.join(loose_dir, "device.json"))
      and mode(loose_dir) == 0o777, f"device init into a 0777 directory: refused, left as it is ({err.strip()})")

# ---- another user's files: refused ------------------------------------------------------------
# As root every mode check passes for root itself, so ownership is what
# tells a device's files from another user's; run as root, the test hands
# files to nobody.
if os.geteuid() == 0:
    nobody = pwd.getpwnam("nobody").pw_uid
    for rel in ("", "device.json", "sfs/vendor/data/salt.txt", "secrets", "secrets/token_signing.pem"):
        p = os.path.join(base, rel) if rel else base
        os.chown(p, nobody, -1, follow_symlinks=False)
        for cmd in COMMANDS:
            rc, _, err = ws.run(*cmd, "--device", base)
            check(rc == 1 and "refused" in err and p.rstrip("/") + f" is owned by uid {nobody} (nobody)" in err,
                  f"{rel or 'the device directory'} owned by nobody: {cmd[0]} {cmd[1]} refuses naming it ({err.strip()})")
        os.chown(p, 0, -1, follow_symlinks=False)
    ws.ok("issue", "--recipient", CERT, "--device", base, "-o", ws.path("owned.cms"))
else:
    print("note: not root, the foreign-owner cases need chown and are left out")

# ---- a creation that stopped half way is finished, never dead ---------------------------------
half = ws.path("half")
ws.ok("device", "init", half)
with open(os.path.join(half, "secrets", "key_service.secret"), "rb") as f:
    kept = f.read()
os.remove(os.path.join(half, "device.json"))  # as a creation killed before its last file
os.remove(os.path.join(half, "secrets", "secure_channel.key"))
os.remove(os.path.join(half, "secrets", "token_signing.pem.pub.pem"))
stale = [os.path.join(half, ".device.json.new-4242-1f2e3d-0"), os.path.join(half, "secrets", ".secure_channel.key.new-4242-abc-1")]
for p in stale:
    with open(p, "wb") as f:
        f.write(b"would-be")
rc, _, err = ws.run("issue", "--recipient", CERT, "--device", half, "-o", ws.path("never"))
check(rc == 2 and "device init" in err, f"a half-made device is not used as one ({err.strip()})")
ws.ok("device", "init", half)
with open(os.path.join(half, "secrets", "key_service.secret"), "rb") as f:
    check(f.read() == kept, "device init finishes a half-made device: the secret it had is kept")
for name in ("secure_channel.key", "token_signing.pem.pub.pem"):
    check(os.path.isfile(os.path.join(half, "secrets", name)), f"device init finishes a half-made device: {name} made")
check(not any(os.path.exists(p) for p in stale), "the temporaries of killed writes are removed")
ws.ok("issue", "--recipient", CERT, "--device", half, "-o", ws.path("half.cms"))

# The default device likewise, on its next use.
default = os.path.join(ws.env["XDG_STATE_HOME"], "lumiotoken")
os.remove(os.path.join(default, "device.json"))
os.remove(os.path.join(default, "secrets", "token_signing.pem"))
with open(os.path.join(default, "secrets", "key_service.secret"), "rb") as f:
    kept = f.read()
ws.ok("issue", "--recipient", CERT, "-o", ws.path("default.cms"))
with open(os.path.join(default, "secrets", "key_service.secret"), "rb") as f:
    check(f.read() == kept and os.path.isfile(os.path.join(default, "device.json")),
          "the default device's stopped first use is finished by the next command, its secret kept")

finish()
