#!/usr/bin/python3
"""scripts/install-deps against stand-ins for dpkg-query, dpkg, apt-get and
sudo: it checks first and changes nothing when all is there, installs only
what the target needs, adds the arm64 architecture only for a missing arm64
package, uses sudo only when not root, and says what to run when it cannot
install."""
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from checks import Checks  # noqa: E402

SOURCE_DIR = os.environ.get("LT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(SOURCE_DIR, "scripts", "install-deps")
check = Checks()

tmp = tempfile.TemporaryDirectory(prefix="lt-install-deps-")
T = tmp.name
LOG = os.path.join(T, "calls")
MISSING = os.path.join(T, "missing")      # one package a line: not installed
FOREIGN = os.path.join(T, "foreign")      # dpkg --print-foreign-architectures


def stand_in(name, body):
    path = os.path.join(T, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, 0o755)
    return path


DPKG_QUERY = stand_in("dpkg-query", f"""pkg="$3"
if grep -qx "$pkg" {MISSING}; then exit 1; fi
printf 'install ok installed'
""")
DPKG = stand_in("dpkg", f"""if [ "$1" = --print-foreign-architectures ]; then cat {FOREIGN}; exit 0; fi
echo "dpkg $*" >> {LOG}
""")
APT = stand_in("apt-get", f'echo "apt-get $*" >> {LOG}\n')
SUDO = stand_in("sudo", f"""if [ "$1" = -n ] && [ "$2" = true ]; then exit 0; fi
echo "sudo:" >> {LOG}
exec "$@"
""")


def run(target=None, missing=(), foreign="", uid="0", sudo=SUDO):
    with open(MISSING, "w") as f:
        f.write("".join(p + "\n" for p in missing))
    with open(FOREIGN, "w") as f:
        f.write(foreign)
    open(LOG, "w").close()
    env = dict(os.environ, LT_DPKG_QUERY=DPKG_QUERY, LT_DPKG=DPKG, LT_APT_GET=APT, LT_SUDO=sudo, LT_UID=uid)
    p = subprocess.run(["bash", SCRIPT] + ([target] if target else []), capture_output=True, text=True, env=env,
                       stdin=subprocess.DEVNULL)
    with open(LOG) as f:
        return p.returncode, f.read(), p.stdout + p.stderr


INSTALL = "apt-get install -y -qq --no-install-recommends"

# Everything there: nothing changes, nothing is said.
rc, calls, out = run()
check(rc == 0 and calls == "" and out == "", f"all there: no change ({rc}, {calls!r}, {out!r})")
# The demo needs none of the test tool chain: its absence changes nothing for `make demo`.
rc, calls, out = run("demo", missing=["libgtest-dev", "qemu-user", "libbenchmark-dev:arm64"])
check(rc == 0 and calls == "", f"demo: the test packages are not its business ({calls!r})")
rc, calls, out = run("demo", missing=["libcli11-dev"])
check(rc == 0 and calls == f"apt-get update -qq\n{INSTALL} libcli11-dev\n", f"demo: installs its own ({calls!r})")
# `make test` installs the rest; a host package alone does not add an architecture.
rc, calls, out = run("test", missing=["libmbedtls-dev"])
check(rc == 0 and calls == f"apt-get update -qq\n{INSTALL} libmbedtls-dev\n" and "dpkg" not in calls,
      f"test: one missing host package, no --add-architecture ({calls!r})")
# A missing arm64 package adds the architecture first, once.
rc, calls, out = run("test", missing=["libcbor-dev:arm64"])
check(rc == 0 and calls == f"dpkg --add-architecture arm64\napt-get update -qq\n{INSTALL} libcbor-dev:arm64\n",
      f"test: a missing arm64 package adds the architecture ({calls!r})")
rc, calls, out = run("test", missing=["libcbor-dev:arm64"], foreign="arm64\n")
check(rc == 0 and "add-architecture" not in calls, f"test: the architecture already there ({calls!r})")
# Not root: through sudo; root: never through sudo.
rc, calls, out = run("test", missing=["clang"], uid="1000")
check(rc == 0 and calls == f"sudo:\napt-get update -qq\nsudo:\n{INSTALL} clang\n", f"not root: sudo ({calls!r})")
rc, calls, out = run("test", missing=["clang"])
check("sudo" not in calls, "root: no sudo")
# Neither root nor sudo: what to run, and exit 1, nothing changed.
rc, calls, out = run("test", missing=["clang", "libssl-dev:arm64"], uid="1000", sudo=os.path.join(T, "no-sudo"))
check(rc == 1 and calls == "" and out == (
    "install-deps: missing clang libssl-dev:arm64\n"
    "install-deps: not root and no usable sudo; as root, run:\n"
    "  dpkg --add-architecture arm64\n"
    "  apt-get update && apt-get install -y --no-install-recommends clang libssl-dev:arm64\n"),
    f"no root, no sudo: says what to run ({rc}, {out!r})")
rc, calls, out = run("everything")
check(rc == 2 and out == 'install-deps: unknown target "everything" (demo or test)\n', f"unknown target ({out!r})")

sys.exit(check.summary("all checks passed"))
