#!/usr/bin/python3
"""The verifier as a relying party installs it: `cmake --install` of this
build into a temporary prefix puts the library, its header, the CMake
package, the pkg-config file and the lumiotoken command there; a small C
program built outside the tree, once through find_package and once through
pkg-config, verifies a test vector with the installed copy."""
import os
import shutil
import subprocess
import sys
import tempfile

SOURCE_DIR = os.environ["LT_SOURCE_DIR"]
BINARY_DIR = os.environ["LT_BINARY_DIR"]
VEC = os.path.join(SOURCE_DIR, "data", "vectors")
CONSUMER = os.path.join(SOURCE_DIR, "tests", "verifier", "c", "consumer")
# A sanitized library needs its runtime in the program too.
SANITIZE = sys.argv[1:] == ["--sanitize"]
FLAGS = "-fsanitize=address,undefined" if SANITIZE else ""
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def run(cmd, **kw):
    p = subprocess.run(cmd, capture_output=True, text=True, timeout=240, **kw)
    if p.returncode != 0:
        print(" ".join(cmd), "->", p.returncode, p.stdout[-2000:], p.stderr[-2000:])
    return p


with tempfile.TemporaryDirectory(prefix="lt-install-") as tmp:
    prefix = os.path.join(tmp, "prefix")
    p = run(["cmake", "--install", BINARY_DIR, "--prefix", prefix])
    check(p.returncode == 0, "cmake --install into a temporary prefix")
    files = sorted(os.path.relpath(os.path.join(d, f), prefix) for d, _, fs in os.walk(prefix) for f in fs)
    for want in ["bin/lumiotoken", "bin/lumiotoken-serve", "include/lumiotoken_verifier.h", "lib/liblumiotoken_verifier.so",
                 "lib/cmake/lumiotoken_verifier/lumiotoken_verifierConfig.cmake",
                 "lib/pkgconfig/lumiotoken_verifier.pc"]:
        check(want in files, f"installed {want}")
    check(not any(f.startswith("include/") and f != "include/lumiotoken_verifier.h" for f in files),
          "the one public header, nothing of the tree's internals")

    # The installed Python package finds the installed library by itself.
    script = ("import lumiotoken, sys; r = lumiotoken.verify(open(sys.argv[1], 'rb').read(), key=sys.argv[2], "
              "trust=[sys.argv[3]], at=1798000060); print(r.status.name, r.document['signature']['signer'])")
    env = {k: v for k, v in os.environ.items() if k != "LUMIOTOKEN_LIBRARY"}
    env["PYTHONPATH"] = os.path.join(prefix, "lib", "python3", "dist-packages")
    if not SANITIZE:
        p = run(["/usr/bin/python3", "-c", script, os.path.join(VEC, "cms.token"), os.path.join(VEC, "recipient.key"),
                 os.path.join(VEC, "token-signing.pem")], env=env)
        check(p.stdout == "AFFIRMING the trusted key token-signing.pem\n", "the installed Python package verifies cms.token")

    # The prefix moved after installing: the package and the .pc find it where it is.
    moved = os.path.join(tmp, "moved")
    shutil.move(prefix, moved)
    want = open(os.path.join(VEC, "cms.json")).read()
    args = [os.path.join(VEC, "cms.token"), os.path.join(VEC, "recipient.key"),
            os.path.join(VEC, "token-signing.pem"), "token-signing.pem"]

    build = os.path.join(tmp, "build")
    env = dict(os.environ, CFLAGS=FLAGS, LDFLAGS=FLAGS)
    p = run(["cmake", "-S", CONSUMER, "-B", build, f"-DCMAKE_PREFIX_PATH={moved}"], env=env)
    check(p.returncode == 0, "find_package(lumiotoken_verifier) from outside the tree")
    p = run(["cmake", "--build", build], env=env)
    check(p.returncode == 0, "the consumer builds against the installed copy")
    p = run([os.path.join(build, "consumer"), *args])
    # No certificate given: the signed LicenseeKey binds the token to the key alone.
    check(p.returncode == 0 and p.stdout.startswith("1.0.0 affirming\n{"), "the consumer verifies cms.token")
    check('"signer": "the trusted key token-signing.pem"' in p.stdout, "signed by the trusted key it gave")

    pc = run(["pkg-config", "--cflags", "--libs", "lumiotoken_verifier"],
             env=dict(os.environ, PKG_CONFIG_PATH=os.path.join(moved, "lib", "pkgconfig")))
    incs = [os.path.realpath(w[2:]) for w in pc.stdout.split() if w.startswith("-I")]
    check(pc.returncode == 0 and incs == [os.path.realpath(os.path.join(moved, "include"))],
          f"pkg-config names the moved prefix ({pc.stdout.strip()})")
    exe = os.path.join(tmp, "consumer-pc")
    p = run(["cc", *FLAGS.split(), os.path.join(CONSUMER, "consumer.c"), "-o", exe, *pc.stdout.split()])
    check(p.returncode == 0, "the consumer builds with pkg-config's flags")
    p = run([exe, *args], env=dict(os.environ, LD_LIBRARY_PATH=os.path.join(moved, "lib")))
    check(p.returncode == 0 and p.stdout.startswith("1.0.0 affirming\n{"), "and verifies cms.token too")

    tool = os.path.join(moved, "bin", "lumiotoken")
    rows = dict(line.split("\t")[:2] for line in open(os.path.join(VEC, "vectors.tsv")) if line.strip())
    p = run([tool, "inspect", *rows["cms"].split()], cwd=VEC, env=dict(os.environ, HOME=tmp, XDG_STATE_HOME=tmp))
    check(p.returncode == 0 and p.stdout == want, "the installed lumiotoken reproduces cms.json")

print(f"{len(failures)} failure(s)")
sys.exit(1 if failures else 0)
