#!/usr/bin/env python3
"""pev_model_tool writes a whole folder or nothing: a command line it cannot
carry out is refused with status 2 before anything is written, a run that
fails leaves the place of the folder as it was (no partial folder, no
temporary one), and a folder it wrote before is replaced whole. A run killed mid-write cannot
remove its temporary folder: the next run for the same place does.

usage: model_tool_test.py PATH_OF_PEV_MODEL_TOOL"""

import concurrent.futures
import fcntl
import os
import sys
import tempfile
import unittest
import subprocess

TOOL = None

# A coded take whose units all exist in the English folder, and one with a
# unit that does not ("zz").
GOOD_TAKE = "hh ax l ow : hello"
BAD_TAKE = "hh zz l ow : hello"


def prepare(kind, folder):
    """Lays out the case's starting state in `folder` (the case's own)."""
    if kind == "empty dict folder":
        os.mkdir(os.path.join(folder, "dicts"))
    elif kind == "file in place":
        with open(os.path.join(folder, "out"), "w") as f:
            f.write("not a folder\n")
    elif kind == "foreign folder":
        os.mkdir(os.path.join(folder, "out"))
        with open(os.path.join(folder, "out", "notes.txt"), "w") as f:
            f.write("mine\n")
    elif kind == "link in place":
        os.mkdir(os.path.join(folder, "real"))
        os.symlink("real", os.path.join(folder, "out"))
    elif kind == "useless word list":
        with open(os.path.join(folder, "words.txt"), "w") as f:
            f.write(";;; a comment and nothing else\n")
    elif kind == "empty folder":
        os.mkdir(os.path.join(folder, "out"))
    elif kind:
        raise ValueError(kind)


# name, starting state, arguments after the tool, the start of the reason on
# standard error.
REFUSED = [
    ("a tag the tool does not offer", "", ["out", "fr-FR"], "unsupported language tag fr-FR"),
    ("an engine alias is not a tag it writes", "", ["out", "zh"], "unsupported language tag zh"),
    ("--zh-dict naming a missing folder", "", ["out", "zh-cmn-Hans-CN", "--zh-dict", "nowhere"],
     "--zh-dict: no such folder nowhere"),
    ("--zh-dict naming a folder without the dictionaries", "empty dict folder",
     ["out", "zh-cmn-Hans-CN", "--zh-dict", "dicts"], "--zh-dict: dicts has no zh_single.txt"),
    ("--zh-dict for an English folder", "empty dict folder", ["out", "en-US", "--zh-dict", "dicts"],
     "--zh-dict is for Mandarin folders"),
    ("--word-list naming a missing file", "", ["out", "en-US", "--word-list", "missing.txt"],
     "--word-list: no such file missing.txt"),
    ("--word-list for a Mandarin folder", "useless word list", ["out", "zh-cmn-Hans-CN", "--word-list", "words.txt"],
     "--word-list is for English folders"),
    ("--coded-take text with an unknown unit", "", ["out", "en-US", "--coded-take", "take.wav", BAD_TAKE],
     "--coded-take: no code for zz"),
    ("--coded-take text with a Mandarin tone no unit has", "",
     ["out", "zh-cmn-Hans-CN", "--coded-take", "take.wav", "y vn5"], "--coded-take: no code for vn5"),
    ("--coded-take text that does not parse", "", ["out", "en-US", "--coded-take", "take.wav", "| :"],
     "--coded-take: "),
    ("--coded-take WAV in a missing folder", "", ["out", "en-US", "--coded-take", "no/take.wav", GOOD_TAKE],
     "--coded-take: no such folder"),
    ("--coded-take WAV inside the model folder", "", ["out", "en-US", "--coded-take", "out/take.wav", GOOD_TAKE],
     "--coded-take: the WAV file must lie outside the model folder"),
    ("a coded network at realistic size", "", ["out", "en-US", "--coded", "--realistic"],
     "--realistic cannot be combined with a coded network"),
    ("a coded network with subsampling 6", "", ["out", "en-US", "--coded", "--subsampling", "6"],
     "a coded network has subsampling 4 only"),
    ("a file where the folder goes", "file in place", ["out", "en-US"], "out exists and is not a folder"),
    ("a folder the tool did not write", "foreign folder", ["out", "en-US"], "out holds files this tool did not write"),
    ("a link where the folder goes", "link in place", ["out", "en-US"], "out is a link"),
]

# name, starting state, arguments: runs that fail while writing (status 1).
FAILING = [
    ("a word list without a usable word", "useless word list", ["out", "en-US", "--word-list", "words.txt"]),
    ("a failing run over a folder the tool wrote", "written folder", ["out", "en-US", "--word-list", "words.txt"]),
]


def snapshot(folder):
    """Every path under `folder` with the content of each file."""
    found = {}
    for d, dirs, files in os.walk(folder):
        for name in dirs:
            path = os.path.join(d, name)
            found[os.path.relpath(path, folder)] = "link" if os.path.islink(path) else "folder"
        for name in files:
            path = os.path.join(d, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def run_tool(folder, args):
    done = subprocess.run([TOOL] + args, cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def write_folder(folder, args=("out", "en-US")):
    status, out, err = run_tool(folder, list(args))
    assert status == 0, err
    return out


class ModelTool(unittest.TestCase):
    def case_folder(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        return tmp.name

    def test_refusals_write_nothing(self):
        folders = {}
        for name, state, _, _ in REFUSED:
            folders[name] = self.case_folder()
            prepare(state, folders[name])
        before = {name: snapshot(folder) for name, folder in folders.items()}
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            runs = dict(zip([c[0] for c in REFUSED], pool.map(lambda c: run_tool(folders[c[0]], c[2]), REFUSED)))
        for name, _, args, reason in REFUSED:
            with self.subTest(name, args=args):
                status, out, err = runs[name]
                self.assertEqual(status, 2, err)
                self.assertEqual(out, "")
                self.assertTrue(err.startswith("pev_model_tool: " + reason), err)
                self.assertIn("\nusage: pev_model_tool", err)
                self.assertEqual(snapshot(folders[name]), before[name])

    def test_failing_runs_leave_the_place_as_it_was(self):
        for name, state, args in FAILING:
            with self.subTest(name):
                folder = self.case_folder()
                prepare("useless word list", folder)
                if state == "written folder":
                    write_folder(folder)
                before = snapshot(folder)
                status, out, err = run_tool(folder, args)
                self.assertEqual(status, 1, err)
                self.assertEqual(out, "")
                self.assertIn("no usable word", err)
                # No partial folder, no temporary one, the old folder intact.
                self.assertEqual(snapshot(folder), before)

    def test_writes_a_whole_folder_in_its_place(self):
        folder = self.case_folder()
        out = write_folder(folder, ["models/en-US", "en-US"])
        self.assertEqual(out, "models/en-US/pev.conf\n")
        self.assertEqual(sorted(os.listdir(folder)), ["models"])
        self.assertEqual(os.listdir(os.path.join(folder, "models")), ["en-US"])
        with open(os.path.join(folder, "models", "en-US", "pev.conf")) as f:
            text = f.read()
        self.assertTrue(text.startswith("# test model folder"))
        # Every path in it is relative: the folder was written elsewhere.
        self.assertNotIn(folder, text)
        self.assertNotIn(".partial-", text)

    def test_replaces_a_folder_it_wrote_whole(self):
        cases = [
            # name, first run, second run, a file only the first run writes
            ("English over English", ["out", "en-US", "--detection"], ["out", "en-US"], "out/detection.weight"),
            ("Mandarin over English", ["out", "en-US"], ["out", "zh-cmn-Hans-CN"], "out/en_dict.txt"),
        ]
        for name, first, second, only_first in cases:
            with self.subTest(name):
                folder = self.case_folder()
                write_folder(folder, first)
                os.mkdir(os.path.join(folder, "out", "log"))
                with open(os.path.join(folder, "out", "log", "info.log"), "w") as f:
                    f.write("a log line\n")
                self.assertEqual(write_folder(folder, second), "out/pev.conf\n")
                self.assertEqual(os.listdir(folder), ["out"])
                self.assertFalse(os.path.exists(os.path.join(folder, "out", "log")))
                self.assertFalse(os.path.exists(os.path.join(folder, only_first)))

    def test_an_empty_folder_is_filled(self):
        folder = self.case_folder()
        prepare("empty folder", folder)
        self.assertEqual(write_folder(folder), "out/pev.conf\n")
        self.assertTrue(os.path.isfile(os.path.join(folder, "out", "pev.conf")))

    def test_a_later_run_clears_what_killed_runs_left(self):
        # A run killed mid-write left its temporary folder (and file, and the
        # folder it moved aside) beside the target for good. A running
        # writer holds a lock on what it stages; what no writer holds is a
        # killed run's.
        cases = [
            # name beside the targets, a folder (or a file), held by a running writer, left by the next run
            (".out.partial-k1ll3d", True, False, False),
            (".out.old-k1ll3d", True, False, False),  # moved aside by the killed run
            (".take.wav.partial-w4v3x1", False, False, False),
            (".out.partial-l1v3ly", True, True, True),  # a writer still at work
            (".out.old-l1v3ly", True, False, True),  # moved aside by that writer
            (".other.partial-k1ll3d", True, False, True),  # another target's
        ]
        folder = self.case_folder()
        write_folder(folder)
        held = []
        for name, is_folder, locked, _ in cases:
            path = os.path.join(folder, name)
            if is_folder:
                os.mkdir(path)
                with open(os.path.join(path, "pev.conf"), "w") as f:
                    f.write("# half written\n")
            else:
                with open(path, "wb") as f:
                    f.write(b"RIFF")
            if locked:
                fd = os.open(path, os.O_RDONLY)
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                held.append(fd)
        try:
            write_folder(folder, ["out", "en-US", "--coded-take", "take.wav", GOOD_TAKE])
            for name, _, _, left in cases:
                with self.subTest(name):
                    self.assertEqual(os.path.lexists(os.path.join(folder, name)), left)
        finally:
            for fd in held:
                os.close(fd)
        # Once its writer has gone, the next run clears the rest of "out"'s.
        write_folder(folder)
        self.assertEqual(sorted(os.listdir(folder)), [".other.partial-k1ll3d", "out", "take.wav"])

    def test_coded_take_writes_the_folder_and_the_wav(self):
        folder = self.case_folder()
        out = write_folder(folder, ["out", "en-US", "--coded-take", "take.wav", GOOD_TAKE])
        self.assertEqual(out, "out/pev.conf\n")
        self.assertEqual(sorted(os.listdir(folder)), ["out", "take.wav"])
        with open(os.path.join(folder, "take.wav"), "rb") as f:
            header = f.read(44)
        self.assertEqual(header[:4], b"RIFF")
        self.assertEqual(int.from_bytes(header[24:28], "little"), 16000)


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv[1])
    unittest.main(argv=sys.argv[:1])
