#!/usr/bin/env python3
"""End-to-end tests of `patchkit apply` on real folders.

usage: patchkit_apply_test.py PATCHKIT
"""
import os
import pty
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import lzma_package  # noqa: E402

PATCHKIT = None

INSTALLING = "Идет установка патча. Пожалуйста, подождите..."
SUCCESS = "Установка патча успешно завершена!"
ALREADY = "Патч уже установлен! Хотите переустановить патч?"
NEWER = "Установщик обнаружил, что уже установлена более новая версия. Все равно продолжить?"
WRONG_EDITION = "Данный патч предназначен только для русской версии!"
DAMAGED = "Файл поврежден! Установка невозможна."
UNKNOWN = "Неизвестная ошибка"

OLD_GAME = {
    "curver.txt": b"3\r\nonline",
    "qh.exe": b"game",
    "retired.dat": b"old",
    "data/game.cfg": b"old settings",
}
PATCHED_GAME = {
    "curver.txt": b"4\r\nonline",
    "qh.exe": b"game",
    "data/game.cfg": b"new settings",
    "data/maps/new.map": b"\x00\x01" * 5000,
    "empty.txt": b"",
}


def patch(version=4, **changes):
    parts = dict(loose_files=[("data\\game.cfg", b"new settings"),
                              ("data\\maps\\new.map", b"\x00\x01" * 5000),
                              ("empty.txt", b"")],
                 deletions=["retired.dat", "never-was.dat"])
    parts.update(changes)
    return lzma_package.package(lzma_package.payload(version, **parts))


class PatchkitApply(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.addCleanup(self.scratch.cleanup)
        self.game = os.path.join(self.scratch.name, "game")
        self.reset()

    def reset(self):
        shutil.rmtree(self.game, ignore_errors=True)
        self.plant(OLD_GAME)

    def plant(self, files):
        for name, content in files.items():
            path = os.path.join(self.game, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)

    def tree(self):
        files = {}
        for folder, _, names in os.walk(self.game):
            for name in names:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    files[os.path.relpath(path, self.game).replace(os.sep, "/")] = f.read()
        return files

    def package_file(self, data):
        path = os.path.join(self.scratch.name, "patch.pkg")
        with open(path, "wb") as f:
            f.write(data)
        return path

    def apply(self, package, *options):
        return subprocess.run([PATCHKIT, "apply", *options, self.package_file(package), self.game],
                              stdin=subprocess.DEVNULL, capture_output=True, encoding="utf-8")

    def test_brings_the_folder_to_the_next_level(self):
        result = self.apply(patch())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, f"{INSTALLING}\n{SUCCESS}\n")
        self.assertEqual(result.stderr, "")
        self.assertEqual(self.tree(), PATCHED_GAME)

    def test_questions_are_answered_as_told(self):
        cases = [
            ("same level, yes", 3, ["--answer=yes"], 0, ALREADY),
            ("same level, no", 3, ["--answer=no"], 2, ALREADY),
            ("newer installed, no", 2, ["--answer=no"], 2, NEWER),
            ("no terminal to ask on", 3, [], 2, ALREADY),
        ]
        for name, version, options, code, question in cases:
            with self.subTest(name):
                result = self.apply(patch(version), *options)
                self.assertEqual(result.returncode, code)
                self.assertTrue(result.stderr.startswith(question + "\n"), result.stderr)
                if code == 2:
                    self.assertEqual(result.stdout, "")
                    self.assertEqual(self.tree(), OLD_GAME)
                else:
                    self.assertEqual(self.tree()["curver.txt"], f"{version}\r\nonline".encode())
                    self.reset()
        self.assertIn("--answer", self.apply(patch(3)).stderr)

    def test_failures_are_reported_and_rolled_back(self):
        damaged = bytearray(patch())
        damaged[40] ^= 0xFF
        cases = [
            ("damaged package", bytes(damaged), None, DAMAGED),
            ("another edition", patch(), {"curver.txt": b"3\r\nretail"}, WRONG_EDITION),
            ("a file where a folder must go", patch(), {"data/maps": b"not a folder"},
             "Ошибка записи во временный файл. Возможно не хватает места на диске, на котором "
             "расположена папка с игрой."),
            ("archive records are not supported yet",
             patch(archives=[("data\\pak.zip", [("a.txt", b"a")], [])]), None, UNKNOWN),
        ]
        for name, package, planted, text in cases:
            with self.subTest(name):
                if planted:
                    self.plant(planted)
                before = self.tree()
                result = self.apply(package)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, text + "\n")
                self.assertEqual(self.tree(), before)
                self.reset()

    def test_usage_errors(self):
        package = self.package_file(patch())
        cases = [
            ("missing package", [os.path.join(self.scratch.name, "none.pkg"), self.game]),
            ("game folder is a file", [package, package]),
            ("game folder missing", [package, os.path.join(self.scratch.name, "none")]),
            ("bad answer", ["--answer=maybe", package, self.game]),
            ("missing game folder argument", [package]),
        ]
        for name, args in cases:
            with self.subTest(name):
                result = subprocess.run([PATCHKIT, "apply", *args], capture_output=True)
                self.assertEqual(result.returncode, 64)
                self.assertEqual(self.tree(), OLD_GAME)

    def test_sigint_cancels_and_rolls_back(self):
        # The run waits at the question on a terminal; SIGINT arrives there, and is acted on at
        # the first test point after the answer.
        self.plant({"curver.txt": b"4\r\nonline"})
        before = self.tree()
        pid, terminal = pty.fork()
        if pid == 0:
            os.execv(PATCHKIT, [PATCHKIT, "apply", self.package_file(patch()), self.game])
        output = b""
        while b"[y/n]" not in output:
            output += os.read(terminal, 4096)
        os.kill(pid, signal.SIGINT)
        os.write(terminal, b"y\n")
        try:
            while chunk := os.read(terminal, 4096):
                output += chunk
        except OSError:
            pass  # the terminal closes with the child
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 2, output.decode())
        self.assertIn(INSTALLING.encode(), output)
        self.assertNotIn(SUCCESS.encode(), output)
        self.assertEqual(self.tree(), before)


if __name__ == "__main__":
    PATCHKIT = sys.argv.pop(1)
    unittest.main()
