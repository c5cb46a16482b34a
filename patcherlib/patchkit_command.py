"""The patchkit that an end-to-end test drives, named on the test's command line: the native
program, or a command that ends at `--`, such as patchkit.exe after the emulator that runs it:

    patchkit_info_test.py build/linux/tools/patchkit [unittest's arguments]
    patchkit_info_test.py scripts/wine-run build/win/tools/patchkit.exe -- [unittest's arguments]

TreesTest is the harness of the tests that pack, list and apply game trees with it.
"""
import contextlib
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

from patcherlib import game_trees, wine_session


class Patchkit:
    """One way to run patchkit: `command` comes before patchkit's own arguments."""

    def __init__(self, command):
        # Absolute, so that a run in another folder finds the programs.
        self.command = [os.path.abspath(part) if os.path.exists(part) else part
                        for part in command]
        self.windows = self.command[-1].lower().endswith(".exe")

    def address_bits(self):
        """How wide the program's addresses are: 32 for an i686 Windows program."""
        if not self.windows:
            return struct.calcsize("P") * 8
        with open(self.command[-1], "rb") as f:
            header = f.read(4096)
        machine, = struct.unpack_from("<H", header, struct.unpack_from("<I", header, 0x3C)[0] + 4)
        return 32 if machine == 0x14C else 64

    def argv(self, *args):
        return self.command + list(args)

    def path(self, path):
        """`path` as the program is given it: on Windows, the same file on Wine's Z: drive."""
        return wine_session.windows_path(path) if self.windows else path

    def session(self):
        """What the runs need around them: for a Windows program, the emulator's server, kept
        running so that no run's output pipes are held by a server that the run started."""
        if self.windows:
            return wine_session.WineServer(self.command[0])
        return contextlib.nullcontext()


def terminal_text(output):
    """The characters of a program's output to a terminal, without the terminal's control
    sequences: Wine's console draws each character between cursor sequences, and a blank that
    the screen holds already as a step to the right."""
    def replace(sequence):
        count, command = sequence.group(1), sequence.group(2)
        return b" " * int(count or b"1") if command == b"C" else b""
    return re.sub(rb"\x1b\[([0-9;?]*)([A-Za-z])", replace, output)


def from_argv(argv):
    """Takes the command off `argv` (after the script's name) and leaves unittest's arguments."""
    if "--" in argv:
        end = argv.index("--")
        command, rest = argv[1:end], argv[end + 1:]
    else:
        command, rest = argv[1:2], argv[2:]
    argv[1:] = rest
    return Patchkit(command)


def tree(root):
    """game_trees.tree(root) without the installer's own curver.txt, which pack leaves out."""
    files = game_trees.tree(root)
    files.pop("curver.txt", None)
    return files


def replant(root, files):
    """Makes `root` a folder of just `files`."""
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    game_trees.plant(root, files)


class TreesTest(unittest.TestCase):
    """A test of patchkit on game trees in a scratch folder of its own: `old` and `new` are the
    trees that pack is given, `game` the copy of OLD that apply patches, `package` the package.
    `patchkit_under_test` is the Patchkit that run_tests runs the tests with."""

    patchkit_under_test = None

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.addCleanup(self.scratch.cleanup)
        self.old = os.path.join(self.scratch.name, "old")
        self.new = os.path.join(self.scratch.name, "new")
        self.game = os.path.join(self.scratch.name, "game")
        self.package = os.path.join(self.scratch.name, "patch.pkg")

    def patchkit(self, *args, **kwargs):
        """Runs patchkit with `args`, its output as text and no input."""
        return subprocess.run(self.patchkit_under_test.argv(*args), capture_output=True,
                              encoding="utf-8", stdin=subprocess.DEVNULL, **kwargs)

    def plant_trees(self, old, new):
        """Makes OLD a folder of just `old`'s files, and NEW of `new`'s."""
        replant(self.old, old)
        replant(self.new, new)

    def trees(self):
        """--old and --new as patchkit is given them."""
        path = self.patchkit_under_test.path
        return ["--old", path(self.old), "--new", path(self.new)]

    def pack(self, *options, version="2", **kwargs):
        return self.patchkit("pack", *self.trees(), "--version", version, "-o",
                             self.patchkit_under_test.path(self.package), *options, **kwargs)

    def info(self):
        """What `info --json` lists of the package; it must take the package."""
        result = self.patchkit("info", "--json", self.patchkit_under_test.path(self.package))
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def assert_listed(self, loose, archives, deletions):
        """The package lists `loose` files by name, `archives` by name as (entries, removals),
        and `deletions`."""
        listing = self.info()
        self.assertEqual([f["name"] for f in listing["loose_files"]], loose)
        self.assertEqual({a["name"]: ([e["name"] for e in a["entries"]], a["removals"])
                          for a in listing["archives"]}, archives)
        self.assertEqual(listing["deletions"], deletions)

    def apply(self):
        """Applies the package to `game`, answering yes."""
        path = self.patchkit_under_test.path
        return self.patchkit("apply", "--answer=yes", path(self.package), path(self.game))

    def apply_to_copy(self):
        """Applies the package to a fresh copy of OLD, which must succeed; returns the copy."""
        shutil.rmtree(self.game, ignore_errors=True)
        shutil.copytree(self.old, self.game)
        result = self.apply()
        self.assertEqual(result.returncode, 0, result.stderr)
        return self.game


def run_tests(patchkit):
    """Runs the tests of __main__ in `patchkit`'s session, TreesTest's with `patchkit`, and
    exits with their outcome."""
    TreesTest.patchkit_under_test = patchkit
    with patchkit.session():
        program = unittest.main(exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)
