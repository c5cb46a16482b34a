#!/usr/bin/env python3
"""`patchkit apply` over the damaged and unusual old archives of malformed_archives.py: each
is rebuilt so that readers nobody here wrote accept it, or refused with the folder unchanged;
never a crash, a hang, a staging file left, or a file grown without bound.

usage: patchkit_malformed_test.py PATCHKIT | patchkit_malformed_test.py EMULATOR PATCHKIT.exe --
"""
import os
import re
import resource
import subprocess
import sys
import tempfile
import unittest
import zipfile

from patcherlib import game_trees, lzma_package, patchkit_command, waiting
from patcherlib.malformed_archives import ADDED, CASES, REBUILT, REMOVED

PATCHKIT = None
ARCHIVE = "data/pak.zip"
# A run that loops on a damaged archive dies here (SIGXFSZ) instead of filling the disk; no
# case's rebuilt archive comes near it.
LARGEST_FILE = 16 << 20

PACKAGE = lzma_package.package(lzma_package.payload(
    4, loose_files=[("data\\notes.txt", b"new notes")],
    archives=[("data\\pak.zip", [ADDED], [REMOVED])]))


def limit_file_size():
    resource.setrlimit(resource.RLIMIT_FSIZE, (LARGEST_FILE, LARGEST_FILE))


def expected_entries(holds):
    """The record's new entry first, then every old entry that it neither replaces nor
    removes, lower-cased, in directory order."""
    listed = {ADDED[0], REMOVED}
    return [ADDED] + [(name.lower(), content) for name, content in holds
                      if name.lower() not in listed]


class PatchkitMalformed(unittest.TestCase):
    def test_every_old_archive_is_rebuilt_or_refused(self):
        for name, reason, data, holds, outcome in CASES:
            with self.subTest(name, reason=reason), tempfile.TemporaryDirectory() as scratch:
                self.check_case(scratch, data, holds, outcome)

    def check_case(self, scratch, data, holds, outcome):
        game = os.path.join(scratch, "game")
        os.makedirs(os.path.join(game, "data"))
        files = {"curver.txt": b"3\r\n", "data/notes.txt": b"old notes", ARCHIVE: data}
        for path, content in files.items():
            with open(os.path.join(game, path), "wb") as f:
                f.write(content)
        package = os.path.join(scratch, "patch.pkg")
        with open(package, "wb") as f:
            f.write(PACKAGE)

        result = waiting.run(PATCHKIT.argv("apply", "--answer=yes", PATCHKIT.path(package),
                                           PATCHKIT.path(game)),
                             "patchkit apply did not end", stdin=subprocess.DEVNULL,
                             preexec_fn=limit_file_size)
        after = game_trees.files(game)
        self.assertEqual([p for p in after if p.endswith(".updtmp")], [])
        if outcome != REBUILT:
            # The installer's text, then a detail that names the archive.
            self.assertEqual(result.returncode, 1, result.stderr)
            archive = '"' + ARCHIVE.replace("/", "\\") + '"'
            self.assertRegex(result.stderr, "^" + re.escape(outcome) + "\n[^\n]*" +
                             re.escape(archive) + "[^\n]*\n$")
            self.assertEqual(after, files)
            return

        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(after["data/notes.txt"], b"new notes")
        path = os.path.join(game, ARCHIVE)
        with zipfile.ZipFile(path) as archive:
            self.assertIsNone(archive.testzip())
            self.assertEqual([(i.filename, archive.read(i)) for i in archive.infolist()],
                             expected_entries(holds))
        unzip = subprocess.run(["unzip", "-tqq", path], capture_output=True, text=True)
        self.assertEqual(unzip.returncode, 0, unzip.stdout + unzip.stderr)


if __name__ == "__main__":
    PATCHKIT = patchkit_command.from_argv(sys.argv)
    patchkit_command.run_tests(PATCHKIT)
