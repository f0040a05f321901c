"""Every test of the normal build runs in the AArch64 build too.

A scratch configure of the normal build (no compiling) lists its tests; the
AArch64 build must hold aarch64_<name> for each, apart from the names on its
host-only list, which must still be tests there. A test whose program is one
of the normal build's runs that program under the emulator in the AArch64
build, and a script test gets a launcher (which runs the AArch64 program
under the emulator) wherever the normal one gets a program of its build."""
import argparse
import json
import os
import subprocess
import sys

PREFIX = "aarch64_"


def tests_of(build_dir):
    out = subprocess.run(["ctest", "--test-dir", build_dir, "-N", "--show-only=json-v1"],
                         check=True, capture_output=True, text=True).stdout
    return {t["name"]: t.get("command", []) for t in json.loads(out)["tests"]}


def configure_normal(source, scratch):
    subprocess.run(["cmake", "-S", source, "-B", scratch, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                   check=True, stdout=subprocess.DEVNULL)
    return tests_of(scratch)


def inside(path, root):
    return os.path.abspath(path).startswith(os.path.abspath(root) + os.sep)


def check(normal, scratch, target, target_dir, host_only):
    problems = []
    for name in sorted(host_only):
        if name not in normal:
            problems.append(f"host-only list names {name}, which is no test of the normal build")
        if PREFIX + name in target:
            problems.append(f"{name} is on the host-only list but also runs as {PREFIX}{name}")
    launch_dir = os.path.join(target_dir, "launch")
    for name, cmd in sorted(normal.items()):
        if name in host_only:
            continue
        mine = target.get(PREFIX + name)
        if mine is None:
            problems.append(f"{name} runs in the normal build but not as {PREFIX}{name}")
            continue
        if not cmd or not mine:
            continue
        if inside(cmd[0], scratch) and "qemu-aarch64" not in os.path.basename(mine[0]):
            problems.append(f"{PREFIX}{name} runs {mine[0]}, not its program under qemu-aarch64")
        built = [a for a in cmd[1:] if inside(a, scratch)]
        launched = [a for a in mine[1:] if inside(a, launch_dir)]
        if len(built) != len(launched):
            problems.append(f"{PREFIX}{name} hands its script {launched} where the normal build "
                            f"hands {built}: every program must go through a launcher")
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--scratch", required=True)
    ap.add_argument("--target-build", required=True)
    ap.add_argument("--host-only", default="")
    args = ap.parse_args()
    host_only = {n for n in args.host_only.split(",") if n}
    normal = configure_normal(args.source, args.scratch)
    target = tests_of(args.target_build)
    problems = check(normal, args.scratch, target, args.target_build, host_only)
    for p in problems:
        print("FAIL:", p)
    print(f"{len(normal)} tests in the normal build, {len(host_only)} host-only, "
          f"{sum(1 for n in target if n.startswith(PREFIX))} {PREFIX}* in the AArch64 build")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
