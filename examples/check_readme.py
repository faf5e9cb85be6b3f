#!/usr/bin/env python3
"""The README shows each example file whole, as it is built and run: every
line of the file, indented by four spaces, one after another.

usage: check_readme.py SOURCE_ROOT"""

import pathlib
import sys

EXAMPLES = ["c_take.c", "module_take.mjs", "kit_take.cpp"]


def indented(text):
    return "\n".join(("    " + line) if line else "" for line in text.rstrip("\n").split("\n")) + "\n"


def main():
    root = pathlib.Path(sys.argv[1])
    readme = (root / "README.md").read_text()
    missing = [name for name in EXAMPLES if indented((root / "examples" / name).read_text()) not in readme]
    for name in missing:
        print(f"check_readme: README.md does not show examples/{name} as it is", file=sys.stderr)
    if missing:
        sys.exit(1)
    print(f"check_readme: README.md shows all {len(EXAMPLES)} examples as they are")


if __name__ == "__main__":
    main()
