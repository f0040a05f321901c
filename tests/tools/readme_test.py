#!/usr/bin/python3
"""The README's tour, run as it stands: every `$ lumiotoken ...` line of its
examples, in order, in a fresh home directory beside the repository's data/,
with its first output line checked against the README's (so the README
cannot drift from the command). A command the README shows without output
must print nothing. Numbers and hex strings may differ (sizes, times, device
IDs, keys); `...` stands for the rest of a line, or for lines left out."""
import os
import re
import shlex
import subprocess

from lt_tool import SOURCE_DIR, TOOL, Workspace, check, finish

ws = Workspace()
HOME = ws.env["HOME"]
del ws.env["XDG_STATE_HOME"]  # the tour's default device: ~/.local/state/lumiotoken
os.makedirs(HOME)
os.symlink(os.path.join(os.path.abspath(SOURCE_DIR), "data"), ws.path("data"))
ws.write("blob.bin", bytes(range(64)))  # the tour's @FILE value


def tour_blocks(text):
    """The code blocks of the tour section, each a list of lines."""
    tour = text.split("## A tour of `lumiotoken`", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"^```[a-z]*\n(.*?)^```$", tour, flags=re.S | re.M)
    return [b.rstrip("\n").split("\n") for b in blocks]


def pattern(line):
    """The README's line as a regular expression: numbers and hex strings
    match any of their kind, `...` anything."""
    out = ""
    for tok in re.findall(r"\.\.\.|[0-9a-f]{6,}|\d+|.", line):
        if tok == "...":
            out += ".*"
        elif re.fullmatch(r"[0-9a-f]{6,}|\d+", tok):
            out += "[0-9a-f]+" if re.search("[a-f]", tok) or len(tok) >= 6 else r"\d+"
        else:
            out += re.escape(tok)
    return out


def make_bad(name):
    """bad.cose: t.cose with one byte of its ciphertext changed."""
    with open(ws.path("t.cose"), "rb") as f:
        data = bytearray(f.read())
    data[len(data) // 3] ^= 0x01
    with open(ws.path(name), "wb") as f:
        f.write(data)


with open(os.path.join(SOURCE_DIR, "README.md")) as f:
    blocks = tour_blocks(f.read())
commands = 0
for block in blocks:
    for i, line in enumerate(block):
        if not line.startswith("$ lumiotoken "):
            continue
        commands += 1
        shown = []
        for after in block[i + 1:]:
            if after.startswith("$ "):
                break
            shown.append(after)
        args = [os.path.expanduser(a) if a.startswith("~") else a for a in shlex.split(line[2:])[1:]]
        for a in args:
            if a == "bad.cose" and not os.path.exists(ws.path(a)):
                make_bad(a)
        env = dict(ws.env)
        p = subprocess.run([TOOL, *args], cwd=ws.dir, capture_output=True, env=env, timeout=300)
        home = HOME.rstrip("/")
        out = p.stdout.decode(errors="replace").replace(home, "~")
        err = p.stderr.decode(errors="replace").replace(home, "~")
        lines = (out or err).splitlines()
        if not shown:
            check(out == "" and err == "", f"{line}: the README shows no output, it printed {(out + err)[:200]!r}")
            continue
        if shown[0] == "...":
            # The first lines left out: the next line shown is among the output's.
            want = next((s for s in shown[1:] if s != "..."), None)
            every = (out + err).splitlines()
            check(want is None or any(re.fullmatch(pattern(want), x) for x in every),
                  f"{line}: no output line matches {want!r}")
            continue
        first = lines[0] if lines else ""
        check(re.fullmatch(pattern(shown[0]), first) is not None,
              f"{line}\n  README: {shown[0]}\n  got:    {first}")
check(commands >= 10, f"the tour's commands were found ({commands})")
finish()
