#!/usr/bin/python3
"""Outputs whole or absent, and faults that are not usage errors: `-o` on a
full file system (a small tmpfs) leaves no file and no temporary, an
existing target stays as it was, the message carries the system's reason;
standard output likewise; an I/O error on the device or on an input file is
exit 1 with the path and the reason, not a usage error (strace injects it)."""
import os
import shutil
import subprocess
import tempfile

from lt_tool import TOOL, Workspace, check, finish, make_recipient

ws = Workspace()
r = make_recipient()
CERT = ws.write("r.crt", r.cert_pem)
DEV = ws.path("dev")
ws.ok("device", "init", DEV)
ISSUE = ["issue", "--recipient", CERT, "--device", DEV]

# ---- -o on a full file system ------------------------------------------------------------------
mnt = tempfile.mkdtemp(prefix="lt-full-")
mounted = os.geteuid() == 0 and subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8k", "tmpfs", mnt]).returncode == 0
if mounted:
    try:
        ws.ok(*ISSUE, "-o", os.path.join(mnt, "kept.cms"))
        with open(os.path.join(mnt, "kept.cms"), "rb") as f:
            kept = f.read()
        fd = os.open(os.path.join(mnt, "filler"), os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(fd, b"\0" * 512):
                pass
        except OSError:
            pass
        os.close(fd)
        for target in ("new.cms", "kept.cms"):
            before = sorted(os.listdir(mnt))
            rc, _, err = ws.run(*ISSUE, "-o", os.path.join(mnt, target))
            check(rc == 1 and os.path.join(mnt, target) in err and "No space left on device" in err,
                  f"-o {target} on a full file system: exit 1 with the path and the reason ({err.strip()})")
            check(sorted(os.listdir(mnt)) == before, f"-o {target}: nothing new left in its directory ({os.listdir(mnt)})")
        check(not os.path.exists(os.path.join(mnt, "new.cms")), "a new target stays absent")
        with open(os.path.join(mnt, "kept.cms"), "rb") as f:
            check(f.read() == kept, "an existing target stays as it was")
    finally:
        subprocess.run(["umount", mnt], check=True)
else:
    print("note: no tmpfs could be mounted (root only); the full file system case is left out")
os.rmdir(mnt)

# Replacing a file: the new token whole in its place, nothing else left.
out = ws.path("out")
os.mkdir(out)
ws.write("out/t.cms", b"old")
ws.ok(*ISSUE, "-o", os.path.join(out, "t.cms"))
check(os.listdir(out) == ["t.cms"] and os.path.getsize(os.path.join(out, "t.cms")) > 100,
      "an existing target is replaced whole, no temporary left")
rc, _, err = ws.run(*ISSUE, "-o", out)
check(rc == 2 and "is a directory" in err, f"-o naming a directory is a usage error ({err.strip()})")
rc, _, err = ws.run(*ISSUE, "-o", ws.path("nodir", "t.cms"))
check(rc == 2 and "no directory" in err, f"-o in a missing directory is a usage error ({err.strip()})")

# ---- standard output ---------------------------------------------------------------------------
with open("/dev/full", "wb") as full:
    p = subprocess.run([TOOL, *ISSUE, "-o", "-"], stdout=full, stderr=subprocess.PIPE, env=ws.env, timeout=120)
err = p.stderr.decode()
check(p.returncode == 1 and "standard output: No space left on device" in err,
      f"-o - to a full device: exit 1 with the reason ({err.strip()})")

# ---- I/O errors are exit 1 with the path and the reason ----------------------------------------
if shutil.which("strace"):
    # LeakSanitizer cannot work under ptrace: no leak check in the sanitizer build here.
    traced_env = dict(ws.env, ASAN_OPTIONS="detect_leaks=0:abort_on_error=1")

    def with_eio(calls, path, *args):
        p = subprocess.run(["strace", "-qq", "-o", "/dev/null", "-P", path, "-e", "trace=" + calls,
                            "-e", f"inject={calls}:error=EIO", TOOL, *args],
                           capture_output=True, env=traced_env, timeout=120)
        return p.returncode, p.stderr.decode()

    facts = os.path.join(DEV, "device.json")
    for calls, path, args, what in (
            ("newfstatat,stat", facts, ISSUE + ["-o", ws.path("eio1")], "looking at device.json"),
            ("openat", CERT, ISSUE + ["-o", ws.path("eio2")], "opening the recipient certificate"),
            ("read", CERT, ISSUE + ["-o", ws.path("eio3")], "reading the recipient certificate")):
        rc, err = with_eio(calls, path, *args)
        check(rc == 1 and path in err and "Input/output error" in err and "--help" not in err,
              f"EIO {what}: exit 1 with the path and the reason, no usage hint ({err.strip()})")
    check(not any(os.path.exists(ws.path(f"eio{i}")) for i in (1, 2, 3)), "no token after an I/O error")
else:
    print("note: strace is missing (scripts/install-deps installs it); the EIO cases are left out")

# What the user typed stays a usage error.
rc, _, err = ws.run("issue", "--recipient", ws.path("missing.crt"), "--device", DEV, "-o", ws.path("m"))
check(rc == 2 and "No such file or directory" in err, f"a recipient certificate that is not there: exit 2 ({err.strip()})")
rc, _, err = ws.run(*ISSUE[:-2], "--device", ws.path("nodevice"), "-o", ws.path("m"))
check(rc == 2 and "not a device directory" in err, f"a device that is not there: exit 2 ({err.strip()})")

finish()
