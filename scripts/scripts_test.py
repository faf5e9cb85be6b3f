#!/usr/bin/env python3
"""Tests of the project's shell scripts, run without changing the machine:
install_deps.sh runs in a copy of the scripts folder with stand-ins for
apt-get, dpkg-query, node and npm on a PATH of its own.

usage: scripts_test.py

CompilerCache builds one library in two copies of the project at different
paths, with a compiler cache of its own and none of the machine's ccache
configuration."""

import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Real tools the script under test calls besides the stand-ins.
REAL_TOOLS = ["bash", "grep", "sed", "tr", "cmp", "dirname", "cp", "cat", "mkdir", "touch", "chmod"]

# dpkg-query stand-in: every package asked for is installed except those
# listed in $STUB_STATE/not-installed (one a line).
DPKG_QUERY = """#!/bin/bash
shift 2
for pkg in "$@"; do
  if grep -qx "$pkg" "$STUB_STATE/not-installed" 2>/dev/null; then
    echo "$pkg=unknown ok not-installed"
  else
    echo "$pkg=install ok installed"
  fi
done
"""

# apt-get stand-in: records its command lines; installing nodejs or npm puts
# their commands on the PATH. A transaction holding a package listed in
# $STUB_STATE/apt-refuses (one a line) installs nothing and fails, as
# apt-get does on a conflict.
APT_GET = """#!/bin/bash
echo "$*" >>"$STUB_STATE/apt-get.log"
for p in "$@"; do
  if grep -qx -- "$p" "$STUB_STATE/apt-refuses" 2>/dev/null; then
    echo "E: Unable to correct problems, you have held broken packages ($p)." >&2
    exit 100
  fi
done
for p in "$@"; do
  case "$p" in
    nodejs) printf '#!/bin/bash\\necho v18.20.4\\n' >"$STUB_BIN/node"; chmod +x "$STUB_BIN/node" ;;
    npm) cp "$STUB_STATE/npm" "$STUB_BIN/npm"; chmod +x "$STUB_BIN/npm" ;;
  esac
done
"""

# npm stand-in: `npm ci` installs the headers' package, or fails when
# $STUB_STATE/npm-fails exists (no registry).
NPM = """#!/bin/bash
echo "$*" >>"$STUB_STATE/npm.log"
if [ -e "$STUB_STATE/npm-fails" ]; then echo "npm ERR! network" >&2; exit 1; fi
mkdir -p node_modules/node-api-headers/include && touch node_modules/node-api-headers/include/node_api.h
"""


class InstallDeps(unittest.TestCase):
    """install_deps.sh on machines with and without Node.js."""

    def setUp(self):
        self.fresh_clone()

    def fresh_clone(self):
        """A clone holding the script and the lock file, and an empty PATH."""
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="install_deps_"))
        self.addCleanup(shutil.rmtree, self.tmp)
        self.root = self.tmp / "clone"
        (self.root / "scripts").mkdir(parents=True)
        shutil.copy(ROOT / "scripts" / "install_deps.sh", self.root / "scripts")
        (self.root / "quorvel_sdk").mkdir()
        shutil.copy(ROOT / "quorvel_sdk" / "package-lock.json", self.root / "quorvel_sdk")
        self.bin = self.tmp / "bin"
        self.state = self.tmp / "state"
        self.bin.mkdir()
        self.state.mkdir()
        for tool in REAL_TOOLS:
            (self.bin / tool).symlink_to(shutil.which(tool))
        self.stub("dpkg-query", DPKG_QUERY)
        self.stub("apt-get", APT_GET)
        self.stub("id", "#!/bin/bash\necho 0\n")
        (self.state / "npm").write_text(NPM)

    def stub(self, name, text):
        (self.bin / name).write_text(text)
        (self.bin / name).chmod(0o755)

    def machine(self, node, npm, not_installed=()):
        """Puts node and npm on the PATH or not, and marks packages missing."""
        if node:
            self.stub("node", "#!/bin/bash\necho v20.0.0\n")
        if npm:
            self.stub("npm", NPM)
        (self.state / "not-installed").write_text("".join(p + "\n" for p in not_installed))

    def run_script(self, dry_run=False):
        env = {"PATH": str(self.bin), "STUB_BIN": str(self.bin), "STUB_STATE": str(self.state)}
        if dry_run:
            env["PEV_DEPS_DRY_RUN"] = "1"
        done = subprocess.run(["bash", str(self.root / "scripts" / "install_deps.sh")], env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout, done.stderr

    def log(self, name):
        path = self.state / name
        return path.read_text().splitlines() if path.exists() else []

    def headers_installed(self):
        return (self.root / "quorvel_sdk" / "node_modules" / "node-api-headers" / "include" / "node_api.h").exists()

    def test_installs_what_is_missing(self):
        # A fresh Debian 12: neither command, neither package. The rest is
        # there in every case, except sox in the last one.
        cases = [
            # name, node on PATH, npm on PATH, packages not installed, packages apt-get must install
            ("fresh machine without Node.js", False, False, ["nodejs", "npm"], ["nodejs", "npm"]),
            ("Node.js from elsewhere with its own npm", True, True, [], []),
            ("Debian's nodejs without npm", True, False, ["npm"], ["npm"]),
            ("Node.js present, sox missing", True, True, ["sox"], ["sox"]),
        ]
        for name, node, npm, not_installed, installed in cases:
            with self.subTest(name):
                self.fresh_clone()
                self.machine(node, npm, not_installed)
                status, out, err = self.run_script()
                self.assertEqual(status, 0, out + err)
                installs = [line.split() for line in self.log("apt-get.log") if line.startswith("install")]
                self.assertEqual([p for line in installs for p in line if not p.startswith("-")][1:], installed)
                self.assertEqual(self.log("npm.log"), ["ci --no-audit --no-fund --loglevel=error"])
                self.assertTrue(self.headers_installed())
                # A second run finds everything and runs npm no more.
                status, out, err = self.run_script()
                self.assertEqual(status, 0, out + err)
                self.assertIn("install_deps: Node-API headers present", out)
                self.assertEqual(len(self.log("npm.log")), 1)

    def test_a_package_apt_get_refuses_leaves_the_others_installed(self):
        # Node.js from another package source (with no npm on the PATH): its
        # nodejs conflicts with Debian's npm. The one apt-get of every
        # missing package failed on that conflict and installed none.
        self.machine(node=True, npm=False, not_installed=["npm", "sox", "lame"])
        (self.state / "apt-refuses").write_text("npm\n")
        status, out, err = self.run_script()
        self.assertEqual(status, 1, out + err)
        installs = [line.split() for line in self.log("apt-get.log") if line.startswith("install")]
        done = [[p for p in line[1:] if not p.startswith("-")] for line in installs]
        # The whole set first, then each package on its own.
        self.assertEqual(done, [["sox", "lame", "npm"], ["sox"], ["lame"], ["npm"]])
        self.assertIn("install_deps: could not install npm (apt-get's messages above say why)", err)
        self.assertIn("the script module and its tests are left out", err)
        self.assertFalse(self.headers_installed())

    def test_dry_run_changes_nothing(self):
        self.machine(node=False, npm=False, not_installed=["nodejs", "npm"])
        status, out, err = self.run_script(dry_run=True)
        self.assertEqual(status, 0, out + err)
        self.assertIn("install_deps: would install nodejs npm\n", out)
        self.assertIn("install_deps: would run npm ci in quorvel_sdk\n", out)
        self.assertEqual(self.log("apt-get.log"), [])
        self.assertFalse((self.bin / "node").exists())
        self.assertFalse(self.headers_installed())

    def test_without_the_registry_the_module_is_left_out(self):
        self.machine(node=True, npm=True)
        (self.state / "npm-fails").touch()
        status, out, err = self.run_script()
        self.assertEqual(status, 0, out + err)
        self.assertIn("the script module and its tests are left out", err)
        self.assertFalse((self.root / "quorvel_sdk" / "node_modules" / ".installed-lock.json").exists())
        # Once the registry answers, the next run installs the headers.
        (self.state / "npm-fails").unlink()
        status, out, err = self.run_script()
        self.assertEqual(status, 0, out + err)
        self.assertTrue(self.headers_installed())


def project_files():
    """The project's own text files: git's list in a checkout, else a walk
    that skips build trees and installed packages. Fuzz inputs are left out."""
    try:
        names = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, capture_output=True, check=True).stdout
        paths = [ROOT / n for n in names.decode().split("\0") if n]
    except (OSError, subprocess.CalledProcessError):
        paths = []
        for folder, dirs, files in os.walk(ROOT):
            dirs[:] = [d for d in dirs if d not in (".git", "build", "node_modules")]
            paths += [pathlib.Path(folder) / f for f in files]
    for path in paths:
        if not path.is_file() or {"corpus", "regressions"} & set(path.parts):
            continue
        try:
            yield path, path.read_text()
        except UnicodeDecodeError:
            continue


# A sox command that writes 16-bit audio: "sox ... -b 16" in a shell line or
# {"sox", ..., "-b", "16"} in C++.
SOX_CONVERSION = re.compile(r'\bsox\b"?.*-b"?,?\s+"?16')
# ... and the same with dither off: -D among the global options before the
# input file.
SOX_WITHOUT_DITHER = re.compile(r'\bsox"?,?(\s+"?-[a-zA-Z]+"?,?)*?\s+"?-D\b')


class SoxWithoutDither(unittest.TestCase):
    """sox dithers when it reduces audio to 16 bits (a random signal), so the
    same speech would give a different take each run: every conversion the
    project makes, and every one the README shows, passes -D."""

    def test_rules_tell_the_two_apart(self):
        cases = [
            ("shell, dithered", 'sox -q "$in" -r 16000 -c 1 -b 16 "$out"', False),
            ("shell, without dither", 'sox -q -D "$in" -r 16000 -c 1 -b 16 "$out"', True),
            ("C++, dithered", 'runCommand({"sox", wav, "-r", "16000", "-b", "16", raw})', False),
            ("C++, without dither", 'runCommand({"sox", "-D", wav, "-r", "16000", "-b", "16", raw})', True),
        ]
        for name, line, clean in cases:
            with self.subTest(name):
                self.assertTrue(SOX_CONVERSION.search(line))
                self.assertEqual(bool(SOX_WITHOUT_DITHER.search(line)), clean)

    def test_every_conversion_is_without_dither(self):
        found = 0
        for path, text in project_files():
            if path == pathlib.Path(__file__).resolve():
                continue  # the examples above
            for number, line in enumerate(text.splitlines(), 1):
                if SOX_CONVERSION.search(line):
                    found += 1
                    with self.subTest(f"{path.relative_to(ROOT)}:{number}"):
                        self.assertRegex(line, SOX_WITHOUT_DITHER)
        self.assertGreater(found, 0)


def copy_project(dest):
    """Copies the project's files (tracked and new, as git lists them) to
    `dest`, as a fresh clone of the working tree."""
    names = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=ROOT,
                           capture_output=True, check=True).stdout.decode().split("\0")
    for name in filter(None, names):
        source = ROOT / name
        if source.is_file():
            (dest / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, dest / name)


def ccache_stats(env):
    """ccache's counters: name -> value."""
    out = subprocess.run(["ccache", "--print-stats"], env=env, capture_output=True, text=True, check=True).stdout
    return {k: int(v) for k, v in (line.split("\t") for line in out.splitlines() if "\t" in line) if v.isdigit()}


class CompilerCache(unittest.TestCase):
    """A fresh clone at a new path meets the cache an earlier clone at
    another path filled (the build scripts set ccache's base folder, the
    build maps the clone's path out of the objects)."""

    TARGET = "pev_program_support"  # a small library with include paths into the tree

    def build(self, clone, env):
        script = ("source scripts/build_env.sh && cmake -S . -B build/cache -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "
                  "-DPEV_BUILD_TESTS=OFF -DPEV_BUILD_BENCHMARKS=OFF \"${PEV_LAUNCHER[@]}\" >/dev/null && "
                  f"cmake --build build/cache --target {self.TARGET} >/dev/null")
        done = subprocess.run(["bash", "-c", script], cwd=clone, env=env, capture_output=True, text=True, timeout=600)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_a_clone_at_another_path_hits_the_cache(self):
        if not shutil.which("ccache") or not shutil.which("ninja") or not (ROOT / ".git").exists():
            self.skipTest("needs ccache, ninja and a git checkout")
        tmp = pathlib.Path(tempfile.mkdtemp(prefix="ccache_clones_"))
        self.addCleanup(shutil.rmtree, tmp)
        (tmp / "ccache.conf").write_text("")
        env = {"PATH": os.environ["PATH"], "HOME": str(tmp), "CCACHE_DIR": str(tmp / "cache"),
               "CCACHE_CONFIGPATH": str(tmp / "ccache.conf")}
        clones = [tmp / "one" / "pev", tmp / "two" / "deeper" / "pev-clone"]
        for clone in clones:
            copy_project(clone)

        self.build(clones[0], env)
        first = ccache_stats(env)
        compiled = first.get("cache_miss", 0)
        self.assertGreater(compiled, 0, first)
        subprocess.run(["ccache", "--zero-stats"], env=env, capture_output=True, check=True)
        self.build(clones[1], env)
        second = ccache_stats(env)
        hits = second.get("direct_cache_hit", 0) + second.get("preprocessed_cache_hit", 0)
        self.assertEqual((hits, second.get("cache_miss", 0)), (compiled, 0), second)
        # No object names a clone (those of the second came from the first).
        for obj in (clones[1] / "build" / "cache").rglob("*.o"):
            for clone in clones:
                self.assertFalse(str(clone).encode() in obj.read_bytes(), f"{obj} names {clone}")


if __name__ == "__main__":
    unittest.main()
