#!/usr/bin/env python3
"""Tests of check_tree.py: the standard-stream rule (which source texts count
as writing to a standard stream, and which files the rule covers) and the
folder order of server/src."""

import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_tree  # noqa: E402


class StreamWrites(unittest.TestCase):
    # (name, source text, what is reported; None for nothing)
    CASES = [
        ("printf", 'std::printf("x %d\\n", 1);', "std::printf"),
        ("printf without std", 'printf("x");', "printf"),
        ("fprintf to stderr", 'std::fprintf(stderr, "x");', "stderr"),
        ("fputs to stdout", "std::fputs(text, stdout);", "stdout"),
        ("fflush of stdout", "std::fflush(stdout);", "stdout"),
        ("puts", 'puts("x");', "puts"),
        ("putchar", "putchar('x');", "putchar"),
        ("perror", 'perror("open");', "perror"),
        ("vprintf", "vprintf(format, args);", "vprintf"),
        ("cout", "std::cout << x;", "std::cout"),
        ("cerr", "std::cerr << x << std::endl;", "std::cerr"),
        ("clog", "std::clog << x;", "std::clog"),
        ("wide cout", "std::wcout << x;", "std::wcout"),
        ("descriptor 2", 'write(2, "x", 1);', "write(2"),
        ("descriptor name", "::write(STDERR_FILENO, p, n);", "STDERR_FILENO"),
        ("fmt print", 'fmt::print("{}", x);', "fmt::print"),
        ("spdlog default logger", 'spdlog::warn("x {}", y);', "spdlog::warn"),
        # Not writes to the standard streams.
        ("snprintf", 'std::snprintf(buf, sizeof(buf), "%d", 1);', None),
        ("fprintf to a file", 'std::fprintf(file, "%d", 1);', None),
        ("own logger", 'logger->warn("x");', None),
        ("console sink type", "std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>();", None),
        ("member named like a stream", "out.stdout_lines = 3;", None),
        ("write to a file descriptor", "write(fd, p, n);", None),
        ("line comment", '// reports with printf("x") and std::cout', None),
        ("block comment", "/* std::cerr << x; fputs(s, stderr); */ int a = 1;", None),
        ("string literal", 'const char* s = "printf( std::cout stderr";', None),
        ("escaped quote in a string", 'const char* s = "say \\"printf(\\" then";', None),
        ("raw string", 'const char* s = R"(std::cout << "x")";', None),
        ("raw string with a delimiter", 'auto s = R"x(printf(")") stderr)x";', None),
    ]

    def test_cases(self):
        for name, text, what in self.CASES:
            with self.subTest(name):
                found = check_tree.stream_writes(text)
                self.assertEqual(found, [] if what is None else [(1, what)])

    def test_code_after_literals_is_still_read(self):
        # A quote inside a character literal or a comment must not hide the
        # call that follows it.
        cases = [
            ("character literal holding a quote", "char q = '\"'; printf(\"x\");"),
            ("comment closed on the line", '/* "unclosed */ std::cerr << 1;'),
            ("raw string closed on the line", 'auto s = R"(a)"; std::cout << s;'),
        ]
        for name, text in cases:
            with self.subTest(name):
                self.assertEqual(len(check_tree.stream_writes(text)), 1)

    def test_line_numbers_survive_multi_line_comments_and_strings(self):
        text = '/* one\n two */\nconst char* s = R"(three\nfour)";\nstd::cerr << 5;\n'
        self.assertEqual(check_tree.stream_writes(text), [(5, "std::cerr")])


class CoveredFiles(unittest.TestCase):
    # (path under the root, reported)
    FILES = [
        ("server/src/frontend/reader.cpp", True),
        ("server/src/frontend/reader.h", True),
        ("Sprevian/Base/Tool/Tool.cpp", True),
        ("quorvel_sdk/src/main/cpp/napi/bridge.cpp", True),
        ("server/src/frontend/tests/reader_test.cpp", False),
        ("server/src/testkit/writer.cpp", False),
        ("server/src/tools/bench/ops_bench.cpp", False),
        ("server/src/tools/fuzz/dict_fuzz.cpp", False),
        ("Sprevian/tests/tools_test.cpp", False),
        ("quorvel_sdk/src/main/cpp/hilog/log.cpp", False),
        ("programs/pev_cli/main.cpp", False),
        ("quorvel_sdk/test/module_test.cpp", False),
        ("server/src/frontend/notes.txt", False),
    ]

    def test_only_library_sources_are_checked(self):
        with tempfile.TemporaryDirectory() as root:
            for rel, _ in self.FILES:
                path = os.path.join(root, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write('void f() {\n  std::printf("x");\n}\n')
            reported = {e.split(":")[0] for e in check_tree.check_streams(root)}
            for rel, expected in self.FILES:
                with self.subTest(rel):
                    self.assertEqual(rel in reported, expected)


class FolderOrder(unittest.TestCase):
    """A tree of three folders: ngram links and includes the toolkit, which is
    fine in either order of tools and core; core links and includes ngram,
    which the order of the list decides."""

    LIBRARIES = {
        "tools": ("pev_toolkit", "", ""),
        "core": ("pev_core", "pev_ngram", '#include "ngram/ngram.h"\n'),
        "ngram": ("pev_ngram", "pev_toolkit", '#include "tools/tools.h"\n'),
    }

    def write_tree(self, root, order, root_library=True):
        src = os.path.join(root, "server", "src")
        lists = "pev_add_subdirectories(%s)\n" % " ".join(order)
        if root_library:
            lists += "pev_add_library(pev_engine SOURCES engine.cpp LIBS %s)\n" % " ".join(
                self.LIBRARIES[f][0] for f in order)
            with open(os.path.join(src, "engine.cpp"), "w", encoding="utf-8") as f:
                f.write('#include "core/core.h"\n')
        with open(os.path.join(src, "CMakeLists.txt"), "w", encoding="utf-8") as f:
            f.write(lists)
        for folder, (name, libs, include) in self.LIBRARIES.items():
            d = os.path.join(src, folder)
            with open(os.path.join(d, "CMakeLists.txt"), "w", encoding="utf-8") as f:
                f.write("pev_add_library(%s SOURCES %s.cpp%s)\n" % (name, folder, " LIBS " + libs if libs else ""))
            with open(os.path.join(d, folder + ".cpp"), "w", encoding="utf-8") as f:
                f.write(include)
            with open(os.path.join(d, folder + ".h"), "w", encoding="utf-8") as f:
                f.write("#pragma once\n")

    def errors(self, order, root_library=True):
        with tempfile.TemporaryDirectory() as root:
            for folder in self.LIBRARIES:
                os.makedirs(os.path.join(root, "server", "src", folder))
            self.write_tree(root, order, root_library)
            project = check_tree.Project(root)
            return check_tree.folder_order(project.src), check_tree.check_folder_order(project)

    def test_order_comes_from_the_list_with_the_root_after_it(self):
        order, errors = self.errors(["tools", "ngram", "core"])
        self.assertEqual(order, ["tools", "ngram", "core", "."])
        self.assertEqual(errors, [])

    def test_a_library_that_links_and_includes_a_later_folder_is_reported(self):
        order, errors = self.errors(["tools", "core", "ngram"])
        self.assertEqual(order, ["tools", "core", "ngram", "."])
        self.assertEqual(errors, [
            "pev_core (core) links pev_ngram of the later folder ngram",
            "pev_core (core): server/src/core/core.cpp includes server/src/ngram/ngram.h of the later folder ngram",
        ])

    def test_the_root_comes_last_also_without_a_library_of_its_own(self):
        order, errors = self.errors(["tools", "ngram", "core"], root_library=False)
        self.assertEqual(order, ["tools", "ngram", "core", "."])
        self.assertEqual(errors, [])


if __name__ == "__main__":
    unittest.main()
