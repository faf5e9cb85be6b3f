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

Folder order: the top-level folders of server/src come in the order in which
server/src/CMakeLists.txt adds them (pev_add_subdirectories), the root
(its own library) after the folders added before it. No engine library of a
folder links a library of a later folder or includes a header that lies in
one.

Status codes: the table tools/common/status.h gives every number one name,
and the engine's sources (tests and the test kit aside) return and compare
status codes by name, never as the numbers of the table.

Standard streams: library code (the engine under server/src, the host kit
under Sprevian, the script module under quorvel_sdk/src) never writes to
standard output or standard error; it reports through a logger. Tests, the
test kit, benchmarks, fuzz targets and programs may print, and so may the
module's platform log shim (quorvel_sdk/src/main/cpp/hilog), which stands in
for the platform's own log.

Prints every violation and exits 1 when there is one; usage: check_tree.py
<source root>.
"""

import os
import re
import sys

LIBRARY_HELPERS = ("pev_add_library", "pev_add_support_library")
EXECUTABLE_HELPERS = ("pev_add_test", "pev_add_benchmark", "pev_add_fuzzer", "pev_add_program")
KEYWORDS = {"SOURCES", "LIBS", "TSAN", "TIMEOUT", "SHARDS", "SECONDS"}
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
        for base in (os.path.dirname(including), self.src, os.path.join(self.root, "programs")):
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


def folder_order(src):
    """Top-level folders of server/src in build order, the root as "."."""
    text = open(os.path.join(src, "CMakeLists.txt"), encoding="utf-8").read()
    order = []
    for helper, args in calls(text, ("pev_add_subdirectories", "pev_add_library")):
        if helper == "pev_add_subdirectories":
            order += [a for a in args if a not in order]
        elif "." not in order:
            order.append(".")
    if "." not in order:
        order.append(".")
    return order


def check_folder_order(project):
    """No library links or includes a library of a later folder of server/src."""
    order = folder_order(project.src)
    rank = {folder: i for i, folder in enumerate(order)}

    def folder_of(path):
        rel = os.path.relpath(path, project.src)
        if rel.startswith(".."):
            return None
        parts = rel.split(os.sep)
        return parts[0] if len(parts) > 1 else "."

    def later(a, b):
        return a in rank and b in rank and rank[b] > rank[a]

    errors = []
    for name, lib in sorted(project.libraries.items()):
        own = folder_of(lib["dir"] + os.sep + "x")
        if own is None or lib["support"]:  # support libraries come last, wherever they live
            continue
        for dep in lib["libs"]:
            if dep in project.libraries:
                theirs = folder_of(project.libraries[dep]["dir"] + os.sep + "x")
                if later(own, theirs):
                    errors.append("%s (%s) links %s of the later folder %s" % (name, own, dep, theirs))
        files = lib["sources"] + sorted(project.compiled_headers(name))
        for f in files:
            for h in project.includes(f):
                theirs = folder_of(h)
                if later(own, theirs):
                    errors.append("%s (%s): %s includes %s of the later folder %s" %
                                  (name, own, os.path.relpath(f, project.root), os.path.relpath(h, project.root),
                                   theirs))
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


# Calls and names that write to the standard streams: the printf family and
# puts/putchar/perror, the C++ standard stream objects, any use of the stdout
# and stderr streams or their descriptors (fprintf(stderr, ...), fputs(s,
# stdout), fflush(stdout), write(2, ...)), fmt's print and spdlog's default
# logger (a console logger).
STREAM_WRITES = re.compile(
    r"\b(?:std::)?(?:v?printf|puts|putchar|perror)\s*\("
    r"|\bstd::(?:w?cout|w?cerr|w?clog)\b"
    r"|\b(?:stdout|stderr|STDOUT_FILENO|STDERR_FILENO)\b"
    r"|\bwrite\s*\(\s*[12]\s*,"
    r"|\bfmt::print\s*\("
    r"|\bspdlog::(?:trace|debug|info|warn|error|critical|log)\s*\(")
RAW_STRING = re.compile(r'(?:u8|[uUL])?R"([^ ()\\\t\n]{0,16})\(')
# Folders of library sources, and the parts of them that may print.
LIBRARY_ROOTS = ("server/src", "Sprevian", "quorvel_sdk/src")
PRINTING_FOLDERS = {"tests", "testkit", "bench", "fuzz", "corpus", "programs"}
PRINTING_PATHS = ("quorvel_sdk/src/main/cpp/hilog/",)


def code_only(text):
    """`text` with comments and the contents of string and character literals
    blanked out (line breaks kept, so line numbers stay)."""
    out, i, n = [], 0, len(text)
    blank = lambda s: re.sub(r"[^\n]", " ", s)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(blank(text[i:end]))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(blank(text[i:end]))
            i = end
        elif c in "uUL8R" and RAW_STRING.match(text, i) and not (i > 0 and re.match(r"\w", text[i - 1])):
            m = RAW_STRING.match(text, i)
            close = ")" + m.group(1) + '"'
            end = text.find(close, m.end())
            end = n if end < 0 else end + len(close)
            out.append(blank(text[i:end]))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            end = min(j + 1, n)
            out.append(c + blank(text[i + 1:end - 1]) + (c if end - 1 > i else ""))
            i = end
        else:
            out.append(c)
            i += 1
    return "".join(out)


def stream_writes(text):
    """(line number, matched text) of every write to a standard stream in C or C++ source text."""
    found = []
    for number, line in enumerate(code_only(text).split("\n"), 1):
        for m in STREAM_WRITES.finditer(line):
            found.append((number, m.group(0).rstrip("(, \t")))
    return found


def check_streams(root):
    """No library source writes to the standard streams."""
    errors = []
    for top in LIBRARY_ROOTS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if d not in PRINTING_FOLDERS and not d.startswith("build"))
            for f in sorted(files):
                path = os.path.join(folder, f)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                if not f.endswith((".c", ".cc", ".cpp", ".h", ".hpp")) or rel.startswith(PRINTING_PATHS):
                    continue
                with open(path, encoding="utf-8", errors="replace") as source:
                    writes = stream_writes(source.read())
                for number, what in writes:
                    errors.append("%s:%d: writes to a standard stream (%s); report through a logger" %
                                  (rel, number, what))
    return errors


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    project = Project(root)
    errors = check(project) + check_folder_order(project) + check_status(project) + check_streams(root)
    for e in errors:
        print(e)
    print("%d libraries, %d executables, %d violations" % (len(project.libraries), len(project.executables),
                                                           len(errors)))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
