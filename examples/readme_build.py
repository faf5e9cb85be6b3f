#!/usr/bin/env python3
"""Builds an example outside CMake with the README's own command line, as a
host would: the README shows the command as an indented block that starts
with "c++" and names the example's file; lines ending in a backslash go on
on the next line. The command runs from the source root with the build
folder "build/rel" replaced by BUILD, the compiler "c++" by COMPILER, the
output "-o <name>" by OUT, and FLAGS added (the sanitizer flags of a
sanitizer build, whose libraries need their runtime in the program). Then
CHECK, when given, runs with OUT as its last argument.

usage: readme_build.py SOURCE_ROOT EXAMPLE BUILD COMPILER OUT [FLAGS...] [-- CHECK...]"""

import pathlib
import re
import shlex
import subprocess
import sys


def readme_command(readme, example):
    lines = readme.split("\n")
    for i, line in enumerate(lines):
        if line.startswith("    c++ ") and f" examples/{example} " in line:
            command = []
            while True:
                text = lines[i].strip()
                command.append(text.rstrip("\\").strip())
                if not text.endswith("\\"):
                    return " ".join(command)
                i += 1
    raise SystemExit(f"readme_build: README.md shows no command line that builds examples/{example}")


def main():
    root, example, build, compiler, out = sys.argv[1:6]
    rest = sys.argv[6:]
    flags, check = (rest[:rest.index("--")], rest[rest.index("--") + 1:]) if "--" in rest else (rest, [])
    command = readme_command((pathlib.Path(root) / "README.md").read_text(), example)
    # The build folder first and in one pass: BUILD and OUT may themselves
    # hold "build/rel", which must not be replaced again.
    command = re.sub(r"(\$PWD/)?build/rel", lambda _: build, command)
    words = command.split(" ")
    if words[0] != "c++" or "-o" not in words:
        raise SystemExit(f"readme_build: not a c++ command with an output: {command}")
    words[0] = shlex.quote(compiler)
    words[words.index("-o") + 1] = shlex.quote(out)
    command = " ".join(words + [shlex.quote(f) for f in flags])
    print(f"readme_build: {command}")
    subprocess.run(["bash", "-c", command], cwd=root, check=True)
    if check:
        sys.exit(subprocess.run(check + [out]).returncode)


if __name__ == "__main__":
    main()
