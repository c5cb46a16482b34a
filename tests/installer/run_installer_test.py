#!/usr/bin/env python3
"""scripts/run_installer.py, as the main job runs it: it patches the sample game and prints what
changed, and when the installer does not succeed, it ends with one line that says what did not
happen and where to look, never a traceback.

usage: run_installer_test.py WINE_RUN PATCHER UI_DRIVER SAMPLE_DIR PATCHKIT STUB
"""
import os
import shutil
import sys
import tempfile
import unittest

from patcherlib import lzma_package, waiting
from patcherlib.game_trees import tree

WINE_RUN = PATCHER = DRIVER = SAMPLE = PATCHKIT = STUB = None
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "run_installer.py")


class RunInstaller(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.scratch = scratch.name

    def run_installer(self, patcher, game):
        picture = os.path.join(self.scratch, "finished.png")
        log = os.path.join(self.scratch, "wine.log")
        result = waiting.run([sys.executable, SCRIPT, WINE_RUN, patcher, DRIVER, game, picture,
                              log], "run_installer.py did not end")
        return result, picture, log

    def test_patches_the_sample_game(self):
        game = os.path.join(self.scratch, "game")
        shutil.copytree(os.path.join(SAMPLE, "sample", "old"), game)
        result, picture, _ = self.run_installer(PATCHER, game)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("  deleted  data/intro.bik\n", result.stdout)
        self.assertTrue(result.stdout.endswith(
            f"patcher.exe exited with 0; the finished dialog: {picture}\n"), result.stdout)
        with open(picture, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_a_failure_ends_with_one_line(self):
        colliding = os.path.join(self.scratch, "colliding.pkg")
        with open(colliding, "wb") as f:
            f.write(lzma_package.package(lzma_package.payload(
                2, loose_files=[("a.txt", b"one"), ("A.TXT", b"two")])))
        refusing = os.path.join(self.scratch, "refusing.exe")
        written = waiting.run([PATCHKIT, "installer", colliding, "-o", refusing, "--stub", STUB])
        self.assertEqual(written.returncode, 0, written.stderr)
        cases = (
            ("a package that the run refuses", refusing, "sample",
             'it shows the box "Неизвестная ошибка"'),
            ("a folder without the game", PATCHER, None, "it asks for the game's folder"),
        )
        for label, patcher, tree_name, why in cases:
            with self.subTest(label):
                game = os.path.join(self.scratch, label)
                if tree_name:
                    shutil.copytree(os.path.join(SAMPLE, "sample", "old"), game)
                else:
                    os.makedirs(game)
                before = tree(game)
                result, picture, log = self.run_installer(patcher, game)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr, f"run_installer: the installer did not report "
                                 f"success: {why}; patcher.exe exited with code 0 when "
                                 f"answered; the screen at that moment: {picture}; "
                                 f"Wine's log: {log}\n")
                self.assertTrue(os.path.exists(picture))
                self.assertEqual(tree(game), before)


if __name__ == "__main__":
    WINE_RUN, PATCHER, DRIVER, SAMPLE, PATCHKIT, STUB = map(os.path.abspath, sys.argv[1:7])
    del sys.argv[1:7]
    unittest.main()
