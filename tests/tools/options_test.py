#!/usr/bin/python3
"""An empty value for any option that takes one is a usage error naming the
option, on every command (an unset shell variable must never switch a
check off, as `--expect-nonce ""` once did): every value option each
command's --help lists, given "" and nothing else of note."""
import re

from lt_tool import Workspace, check, finish

ws = Workspace()
COMMANDS = [["demo"], ["issue"], ["inspect"], ["cert"], ["device", "init"], ["device", "show"],
            ["device", "pubkey"], ["cbor"]]
VALUE_OPTION = re.compile(r"^  (?:-\w,)?(--[a-z][a-z-]*) [A-Z][A-Z=_]*(?: |$)")
seen = 0
for command in COMMANDS:
    rc, out, _ = ws.run(*command, "--help")
    options = [m.group(1) for line in out.decode().splitlines() if (m := VALUE_OPTION.match(line))]
    check(rc == 0 and options or command in (["cert"], ["device", "init"], ["cbor"]),
          f"{' '.join(command)}: --help lists its value options ({options})")
    for opt in options:
        seen += 1
        rc, _, err = ws.run(*command, opt, "")
        # A value from a fixed set says which it must be; every other the same words.
        check(rc == 2 and (f"{opt}: an empty value" in err or f"{opt}:  not in {{" in err),
              f"{' '.join(command)} {opt} '': a usage error naming it ({err.strip()[:160]})")
check(seen >= 25, f"every value option tried ({seen})")
finish()
