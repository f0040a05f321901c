"""Programs that take the TA from the image hold none of it themselves.

  check_image_programs.py <readelf> <nm> <image> <program>...

Each program must need the image (DT_NEEDED lumiotoken.so) and define no
function, and no object of external linkage, that the image defines: a core object linked in beside
the image would be a second TA in the program, and its tokens would not be
the image's."""
import os
import subprocess
import sys


def defined(nm, path):
    out = subprocess.run([nm, "--defined-only", path], check=True, capture_output=True,
                         text=True).stdout
    names = set()
    for line in out.splitlines():
        fields = line.split()
        # Code of either linkage and objects of external linkage; a constant
        # of internal linkage from a shared header is a copy, not the TA's.
        if len(fields) == 3 and fields[1] in "TtDBR":
            names.add(fields[2])
    return names


def needed(readelf, path):
    out = subprocess.run([readelf, "-d", path], check=True, capture_output=True, text=True).stdout
    return [l.split("[", 1)[1].rstrip("]") for l in out.splitlines() if "(NEEDED)" in l]


def main():
    readelf, nm, image, programs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    ta = defined(nm, image)
    failures = 0
    for prog in programs:
        name = os.path.basename(prog)
        if os.path.basename(image) not in needed(readelf, prog):
            print(f"FAIL: {name} does not load {os.path.basename(image)}")
            failures += 1
        both = sorted(defined(nm, prog) & ta)
        if both:
            print(f"FAIL: {name} defines {len(both)} of the image's own symbols, e.g. {both[:5]}")
            failures += 1
    print(f"{len(programs)} program(s) checked against {len(ta)} symbols of the image")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
