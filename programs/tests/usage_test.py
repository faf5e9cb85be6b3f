#!/usr/bin/env python3
"""Runs every program with --help, -h, unknown options and missing
arguments, each in an empty folder: help goes to standard output with status
0, a refusal to standard error with status 2, and neither writes a file.

usage: usage_test.py NAME=PATH...  (the programs to run)"""

import concurrent.futures
import os
import subprocess
import sys
import tempfile
import unittest

HELP = ["--help", "-h"]
UNKNOWN = ["--no-such-option"]

# Per program: further command lines that must print the usage, and command
# lines that must be refused (unknown options in every position the program
# parses, and each argument missing in turn).
CASES = {
    "pev_model_tool": {
        "help": [["folder", "--help"], ["folder", "en-US", "-h"]],
        "refused": [[], ["folder", "--bogus"], ["folder", "--word-list"], ["folder", "--subsampling", "5"],
                    ["folder", "en-US", "extra"], ["--arpa"]],
    },
    "pev_cli": {
        "help": [["--config", "x.conf", "--help"]],
        "refused": [[], ["--lang", "en-US"], ["--config"], ["--config", "x.conf", "--bogus", "1"],
                    ["--config", "x.conf", "stray"], ["--config", "x.conf", "--params", "[1]"]],
    },
    "pev_wtool": {
        "help": [["dump", "--help"]],
        "refused": [[], ["write"], ["write", "desc.json"], ["dump"], ["dump", "w.bin", "--tag"],
                    ["dump", "w.bin", "--bogus"], ["dict-dump"], ["dict-write", "a.tsv"], ["frobnicate"]],
    },
    "pev_dict_tool": {
        "help": [["build", "-h"]],
        "refused": [[], ["build"], ["build", "words.txt"], ["build", "words.txt", "out", "--accent"],
                    ["build", "words.txt", "out", "--accent", "7"], ["build", "words.txt", "out", "--bogus"],
                    ["lookup"], ["lookup", "--bogus"], ["frobnicate"]],
    },
    "pev_zh_dict_tool": {"help": [], "refused": [[], ["chars.txt", "phrases.txt"], ["a", "b", "c", "--bogus"]]},
    "pev_ngram_binary": {"help": [], "refused": [[], ["in.arpa"], ["in.arpa", "out.bin", "--bogus"]]},
    "frontend_tool": {
        "help": [["run", "--help"]],
        "refused": [[], ["write-folder"], ["write-folder", "dir", "--bogus"], ["write-folder", "dir", "--cms-mode"],
                    ["write-cms", "path", "4"], ["write-cms", "--bogus"], ["run", "dir"],
                    ["run", "dir", "take.wav", "--packet-ms"], ["run", "dir", "take.wav", "--bogus", "1"],
                    ["frobnicate"]],
    },
    "pev_fuzz_seeds": {"help": [], "refused": [[], ["root", "--bogus"], ["a", "b"]]},
    "sprevian_test_service": {"help": [], "refused": [[], ["script"], ["script", "record", "--bogus"]]},
}


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, fs in os.walk(folder) for f in fs) + \
        sorted(os.path.relpath(os.path.join(d, s), folder) for d, ss, _ in os.walk(folder) for s in ss)


def run_in_empty_folder(path, args):
    """(exit status, standard output, standard error, files left behind)."""
    with tempfile.TemporaryDirectory() as folder:
        done = subprocess.run([path] + args, cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        return done.returncode, done.stdout, done.stderr, files_under(folder)


class Usage(unittest.TestCase):
    programs = {}
    runs = {}  # (program, tuple of args) -> run_in_empty_folder's answer

    @classmethod
    def setUpClass(cls):
        # The programs start slowly under the sanitizers: every command line
        # runs once, several at a time.
        todo = []
        for name, path in cls.programs.items():
            cases = CASES.get(name, {"help": [], "refused": []})
            for args in [[h] for h in HELP] + [[u] for u in UNKNOWN] + cases["help"] + cases["refused"]:
                todo.append((name, path, args))
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            answers = pool.map(lambda job: run_in_empty_folder(job[1], job[2]), todo)
            for (name, _, args), answer in zip(todo, answers):
                cls.runs[(name, tuple(args))] = answer

    def test_every_program_is_in_the_table(self):
        self.assertEqual(sorted(self.programs), sorted(CASES))

    def test_help_goes_to_standard_output(self):
        for name in sorted(self.programs):
            for args in [[h] for h in HELP] + CASES[name]["help"]:
                with self.subTest(program=name, args=args):
                    status, out, err, written = self.runs[(name, tuple(args))]
                    self.assertEqual(status, 0, err)
                    self.assertTrue(out.startswith(b"usage: " + name.encode()), out)
                    self.assertEqual(err, b"")
                    self.assertEqual(written, [])

    def test_refusals_go_to_standard_error(self):
        for name in sorted(self.programs):
            for args in [[u] for u in UNKNOWN] + CASES[name]["refused"]:
                with self.subTest(program=name, args=args):
                    status, out, err, written = self.runs[(name, tuple(args))]
                    self.assertEqual(status, 2, err)
                    self.assertEqual(out, b"")
                    # The reason first, then the usage.
                    self.assertTrue(err.startswith(name.encode() + b": "), err)
                    self.assertIn(b"\nusage: " + name.encode(), err)
                    self.assertEqual(written, [])

    def test_unknown_options_are_named(self):
        for name in sorted(self.programs):
            with self.subTest(program=name):
                _, _, err, _ = self.runs[(name, ("--no-such-option",))]
                self.assertTrue(err.startswith(name.encode() + b": unknown option --no-such-option\n"), err)


if __name__ == "__main__":
    for arg in sys.argv[1:]:
        name, _, path = arg.partition("=")
        Usage.programs[name] = path
    unittest.main(argv=sys.argv[:1])
