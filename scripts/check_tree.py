#!/usr/bin/env python3
"""Checks the shape of the tree.

Includes: no target includes a header of a library it does not link.

Reads the CMake lists under server/src and programs (the project's helpers
pev_add_library, pev_add_support_library, pev_add_test, pev_add_benchmark,
pev_add_fuzzer, pev_add_program, and target_link_libraries), works out which
library owns each header (the library whose sources lie in the header's
folder), and follows every quoted #include:

- an engine library may include its own headers and those of the libraries
  it links directly (its LIBS); a support library (test kit, test helpers)
  also those of the libraries its links bring along;
- an executable may include the headers of every library it links, directly
  or through them;
- a header that no library compiles (a header-only test fixture) is checked
  as part of each target that includes it.

Libraries: no cycle among them, and none links one of a later layer: tools
(toolkit) <- core <- subsystem folders <- the root of server/src (exported
functions, registries, sessions) <- support libraries (test kit, test helpers).

Status codes: the table tools/common/status.h gives every number one name,
and the engine's sources (tests and the test kit aside) return and compare
status codes by name, never as the numbers of the table. Prints every violation and exits
1 when there is one; usage: check_tree.py <source root>.
"""

import os
import re
import sys

LIBRARY_HELPERS = ("pev_add_library", "pev_add_support_library")
EXECUTABLE_HELPERS = ("pev_add_test", "pev_add_benchmark", "pev_add_fuzzer", "pev_add_program")
KEYWORDS = {"SOURCES", "LIBS", "TSAN", "TIMEOUT", "SECONDS"}
# The shared library: linking it gives the exported functions' header only.
SHARED_LIBRARY = "pev"
SHARED_HEADERS = {"pev_api.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def calls(text, names):
    """(name, arguments) of every call of one of `names` in CMake text."""
    text = re.sub(r"#[^\n]*", "", text)
    pattern = re.compile(r"\b(%s)\s*\(" % "|".join(names))
    for m in pattern.finditer(text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        yield m.group(1), text[m.end():i - 1].split()


def parse_target(args):
    name, sources, libs, key = args[0], [], [], None
    for a in args[1:]:
        if a in KEYWORDS:
            key = a
        elif key == "SOURCES":
            sources.append(a)
        elif key == "LIBS":
            libs.append(a)
    return name, sources, libs


class Project:
    def __init__(self, root):
        self.root = root
        self.src = os.path.join(root, "server", "src")
        self.libraries = {}  # name -> {"dir", "sources", "libs"}
        self.executables = {}
        for top in ("server/src", "programs"):
            for folder, _, files in os.walk(os.path.join(root, top)):
                if "CMakeLists.txt" in files:
                    self.read_lists(folder)
        self.owner = self.own_headers()

    def read_lists(self, folder):
        text = open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8").read()
        helpers = LIBRARY_HELPERS + EXECUTABLE_HELPERS + ("target_link_libraries",)
        for helper, args in calls(text, helpers):
            if helper == "target_link_libraries":
                target = args[0]
                extra = [a for a in args[1:] if a not in ("PUBLIC", "PRIVATE", "INTERFACE")]
                for table in (self.libraries, self.executables):
                    if target in table:
                        table[target]["libs"] += extra
                continue
            name, sources, libs = parse_target(args)
            entry = {
                "support": helper == "pev_add_support_library",
                "dir": folder,
                "sources": [os.path.normpath(os.path.join(folder, s)) for s in sources if "$" not in s],
                "libs": libs,
            }
            (self.libraries if helper in LIBRARY_HELPERS else self.executables)[name] = entry

    def own_headers(self):
        """Header path -> owning library: the library whose sources share its folder."""
        folders = {}
        for name, lib in self.libraries.items():
            for s in lib["sources"]:
                folders.setdefault(os.path.dirname(s), set()).add(name)
        stems = {}
        for name, lib in self.libraries.items():
            for s in lib["sources"]:
                stems[os.path.splitext(s)[0]] = name
        owner = {}
        for folder, names in folders.items():
            for f in os.listdir(folder):
                if not f.endswith(".h"):
                    continue
                path = os.path.join(folder, f)
                # In a folder of several libraries a header goes with the
                # source of the same name; otherwise with the folder's library.
                owner[path] = stems.get(os.path.splitext(path)[0], sorted(names)[0])
                if len(names) > 1 and os.path.splitext(path)[0] not in stems:
                    owner[path] = max(names, key=lambda n: len(self.libraries[n]["sources"]))
        shared = os.path.join(self.src, "pev_api.h")
        owner[shared] = owner.get(shared, "pev_engine")
        return owner

    def resolve(self, including, name):
        for base in (os.path.dirname(including), self.src):
            path = os.path.normpath(os.path.join(base, name))
            if os.path.isfile(path):
                return path
        return None  # generated or outside the tree

    def includes(self, path):
        return [p for p in (self.resolve(path, n) for n in INCLUDE.findall(open(path, encoding="utf-8").read())) if p]

    def compiled_headers(self, name):
        """Headers of a library reached from its own sources."""
        seen, todo = set(), list(self.libraries[name]["sources"])
        while todo:
            f = todo.pop()
            for h in self.includes(f):
                if self.owner.get(h) == name and h not in seen:
                    seen.add(h)
                    todo.append(h)
        return seen

    def closure(self, libs):
        out, todo = set(), list(libs)
        while todo:
            lib = todo.pop()
            if lib in out:
                continue
            out.add(lib)
            if lib in self.libraries:
                todo += self.libraries[lib]["libs"]
        return out


def check(project):
    errors = []
    rel = lambda p: os.path.relpath(p, project.root)
    compiled = {name: project.compiled_headers(name) for name in project.libraries}
    header_only = {h for h, lib in project.owner.items() if h not in compiled.get(lib, set())}

    def walk(target, files, allowed, may_include_shared):
        seen, todo = set(), list(files)
        while todo:
            f = todo.pop()
            for h in project.includes(f):
                lib = project.owner.get(h)
                if lib is None:
                    follow = h.startswith(project.src) or h.startswith(os.path.join(project.root, "programs"))
                elif lib in allowed or (may_include_shared and os.path.basename(h) in SHARED_HEADERS):
                    follow = h in header_only
                else:
                    errors.append("%s: %s includes %s of %s, which it does not link" % (target, rel(f), rel(h), lib))
                    follow = False
                if follow and h not in seen:
                    seen.add(h)
                    todo.append(h)

    for name, lib in sorted(project.libraries.items()):
        files = lib["sources"] + sorted(compiled[name])
        # Engine libraries name every library they include from; support
        # libraries (test helpers) may use what their links bring along.
        allowed = project.closure([name]) if lib["support"] else {name} | set(lib["libs"])
        walk(name, files, allowed, SHARED_LIBRARY in allowed)
    for name, exe in sorted(project.executables.items()):
        allowed = project.closure(exe["libs"])
        walk(name, exe["sources"], allowed, SHARED_LIBRARY in allowed)

    # Layers: a library links only libraries of its own layer or earlier ones.
    # Support libraries (the test kit and other test helpers) come last,
    # wherever they live.
    def layer(name):
        if project.libraries[name]["support"]:
            return 4
        folder = os.path.relpath(project.libraries[name]["dir"], project.src)
        first = folder.split(os.sep)[0]
        return {"tools": 0, "core": 1, ".": 3}.get(first, 2)

    for name, lib in sorted(project.libraries.items()):
        for dep in lib["libs"]:
            if dep in project.libraries and layer(dep) > layer(name):
                errors.append("%s links %s of a later layer" % (name, dep))

    # Libraries form no cycle.
    state = {}

    def visit(name, path):
        state[name] = 1
        for dep in project.libraries[name]["libs"]:
            if dep not in project.libraries:
                continue
            if state.get(dep) == 1:
                errors.append("library cycle: " + " -> ".join(path + [dep]))
            elif dep not in state:
                visit(dep, path + [dep])
        state[name] = 2

    for name in sorted(project.libraries):
        if name not in state:
            visit(name, [name])
    return errors


STATUS_CONSTANT = re.compile(r"^constexpr int (k\w+) = (-?\d+);", re.M)


def check_status(project):
    """One name per number in the status table; no engine source writes a code as a number."""
    errors = []
    table = os.path.join(project.src, "tools", "common", "status.h")
    names = {}
    for name, number in STATUS_CONSTANT.findall(open(table, encoding="utf-8").read()):
        if number in names:
            errors.append("status.h: %s and %s are both %s" % (names[number], name, number))
        names[number] = name
    # The numbers of the table below -99 written in code: returned, compared
    # or assigned to a code.
    codes = "|".join(re.escape(n[1:]) for n in names if n.startswith("-") and len(n) > 3)
    raw = re.compile(r"(return|[=!]=|=)\s*-(%s)\b" % codes)
    for top in ("server/src", "programs"):
        for folder, dirs, files in os.walk(os.path.join(project.root, top)):
            dirs[:] = [d for d in dirs if d not in ("tests", "fuzz", "bench", "testkit", "corpus")]
            for f in files:
                path = os.path.join(folder, f)
                if not f.endswith((".cpp", ".h")) or path == table:
                    continue
                for i, line in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
                    code = line.split("//")[0]
                    m = raw.search(code)
                    if m:
                        errors.append("%s:%d: status code -%s written as a number (use its name from status.h)" %
                                      (os.path.relpath(path, project.root), i, m.group(2)))
    return errors


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    project = Project(root)
    errors = check(project) + check_status(project)
    for e in errors:
        print(e)
    print("%d libraries, %d executables, %d violations" % (len(project.libraries), len(project.executables),
                                                           len(errors)))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
