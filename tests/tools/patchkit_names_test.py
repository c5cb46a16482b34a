#!/usr/bin/env python3
"""End-to-end tests of file and entry names through pack, info and apply: Cyrillic trees, names
that differ only in case, names that Windows cannot hold, and packages whose names collide.

usage: patchkit_names_test.py PATCHKIT | patchkit_names_test.py EMULATOR PATCHKIT.exe --
"""
import collections
import io
import os
import shutil
import subprocess
import sys
import unittest
import unittest.mock
import zipfile

from patcherlib import game_trees, lzma_package, patchkit_command
from patcherlib.patchkit_command import tree

PATCHKIT = None

INSTALLING = "Идет установка патча. Пожалуйста, подождите..."
UNKNOWN = "Неизвестная ошибка"
UTF8_FLAG = 0x800


def zip_bytes(entries):
    """An archive of (name, content) pairs; Python flags a name outside ASCII as UTF-8."""
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as z:
        for name, content in entries:
            z.writestr(zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6)), content)
    return data.getvalue()


# What info lists of a package that pack wrote (loose files, archives as {name: (entries,
# removals)}, deletions), and OLD's files that apply must leave under their own names.
Listed = collections.namedtuple("Listed", "loose archives deletions kept", defaults=((),))
# The files of NEW that pack's message names; POSIX alone can hold some of these trees.
Refused = collections.namedtuple("Refused", "named posix_only", defaults=(False,))

PLAIN = {"x.txt": b"x"}


def refused(*names, posix_only=False):
    """A row whose NEW adds files named `names` to PLAIN, and which pack refuses naming them."""
    return (PLAIN, dict(PLAIN, **{name: name.encode() for name in names}),
            Refused(names, posix_only))


TREE_PAIRS = [
    ("ASCII",
     {"x.txt": b"x", "data/a.txt": b"1", "gone.txt": b"g"},
     {"x.txt": b"x", "data/a.txt": b"2", "data/b.txt": b"b"},
     Listed(["data\\a.txt", "data\\b.txt"], {}, ["gone.txt"])),
    ("Cyrillic folders and files",
     {"Данные/файл.txt": b"old", "Данные/старый.dat": b"retired",
      "Данные/пак.zip": zip_bytes([("map.txt", b"old"), ("keep.txt", b"k")])},
     {"Данные/файл.txt": b"new", "Данные/Новый.txt": b"added",
      "Данные/пак.zip": zip_bytes([("map.txt", b"new"), ("keep.txt", b"k")])},
     Listed(["Данные\\Новый.txt", "Данные\\файл.txt"],
            {"Данные\\пак.zip": (["map.txt"], [])}, ["Данные\\старый.dat"])),
    ("mixed case, same on both sides",
     {"Data/Readme.TXT": b"1", "Old.DAT": b"r",
      "Data/Pak.ZIP": zip_bytes([("Maps/A.txt", b"a"), ("B.txt", b"b")])},
     {"Data/Readme.TXT": b"2", "Data/New.TXT": b"3",
      "Data/Pak.ZIP": zip_bytes([("Maps/A.txt", b"A"), ("B.txt", b"b"), ("C.txt", b"c")])},
     Listed(["Data\\New.TXT", "Data\\Readme.TXT"],
            {"Data\\Pak.ZIP": (["maps/a.txt", "c.txt"], [])}, ["Old.DAT"])),
    ("renamed in case only, content unchanged",
     {"Data/X.txt": b"same"}, {"data/x.txt": b"same"},
     Listed([], {}, [], kept=["Data/X.txt"])),
    ("renamed in case only, content changed",
     {"Data/Y.txt": b"v1", "Данные/Ёж.TXT": b"old"},
     {"data/y.txt": b"v2", "данные/ёж.txt": b"new"},
     Listed(["data\\y.txt", "данные\\ёж.txt"], {}, [])),
    ("two names equal ignoring case", *refused("A.txt", "a.txt", posix_only=True)),
    ("a file and a folder of one name", *refused("Data", "data/y.txt", posix_only=True)),
    ("a device name with an extension", *refused("aux.txt")),
    ("a device name alone", *refused("con")),
    ("a colon after a letter", *refused("b:c.txt", posix_only=True)),
    ("a trailing dot", *refused("dot.")),
    ("a trailing space", *refused("trailing ")),
    ("a question mark", *refused("q?.txt", posix_only=True)),
    ("a control character", *refused("c\x01.txt", posix_only=True)),
    ("a staging file's name", *refused("x.updtmp")),
    ("a name outside Windows-1251", *refused("日本.txt")),
    ("a name outside Windows-1251, in a folder", *refused("sub/日本.txt")),
    ("a backslash inside a name", *refused("sub/back\\slash.txt", posix_only=True)),
]


class PatchkitNames(patchkit_command.TreesTest):
    def setUp(self):
        super().setUp()
        # The trees' own folders are named in Cyrillic too: the verification applies the package
        # to a copy whose names are the system's own (UTF-8 natively).
        self.old = os.path.join(self.scratch.name, "Старая игра")
        self.new = os.path.join(self.scratch.name, "Новая игра")

    def assertSameFilesIgnoringCase(self, game, new):
        """Each of NEW's files is in `game` under its name as Windows looks it up (ignoring
        case) with NEW's content, and `game` holds no other file."""
        found, wanted = tree(game), tree(new)
        self.assertEqual(sorted({name.lower() for name in found}),
                         sorted(name.lower() for name in wanted))
        for name, content in wanted.items():
            spellings = [name] if name in found else [n for n in found if n.lower() == name.lower()]
            self.assertEqual(len(spellings), 1, spellings)
            self.assertEqual(found[spellings[0]], content, name)

    def test_tree_pairs(self):
        for name, old, new, outcome in TREE_PAIRS:
            with self.subTest(name):
                if PATCHKIT.windows and isinstance(outcome, Refused) and outcome.posix_only:
                    continue  # a Windows folder cannot hold this tree
                self.plant_trees(old, new)
                shutil.rmtree(self.game, ignore_errors=True)
                if os.path.exists(self.package):
                    os.remove(self.package)
                result = self.pack()
                if isinstance(outcome, Refused):
                    self.assertEqual(result.returncode, 1, result.stderr)
                    for named in outcome.named:
                        self.assertIn(PATCHKIT.path(os.path.join(self.new, named)), result.stderr)
                    self.assertEqual(sorted(os.listdir(self.scratch.name)),
                                     sorted(map(os.path.basename, (self.new, self.old))))
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                self.check_package_and_apply(old, outcome)

    def check_package_and_apply(self, old, outcome):
        """The package that pack wrote lists what `outcome` says, and brings a copy of OLD to
        NEW, keeping OLD's files that `outcome` keeps."""
        self.assert_listed(outcome.loose, outcome.archives, outcome.deletions)
        self.apply_to_copy()
        self.assertSameFilesIgnoringCase(self.game, self.new)
        for kept in outcome.kept:
            with open(os.path.join(self.game, kept), "rb") as f:
                self.assertEqual(f.read(), old[kept])

    def test_a_russian_game_on_a_windows_set_to_another_language(self):
        # Code page 1252, which cannot spell the names: patchkit.exe converts them from and to
        # Windows-1251 itself, through the wide calls. (The emulator takes the locale.)
        if not PATCHKIT.windows:
            self.skipTest("patchkit.exe's")
        name, old, new, outcome = next(row for row in TREE_PAIRS if row[0].startswith("Cyrillic"))
        self.plant_trees(old, new)
        with unittest.mock.patch.dict(os.environ, {"PATCHER_WINE_LOCALE": "C.UTF-8"}):
            result = self.pack()
            self.assertEqual(result.returncode, 0, result.stderr)
            self.check_package_and_apply(old, outcome)

    def test_packages_whose_names_collide_are_refused(self):
        game = {"curver.txt": b"1\r\n", "a.txt": b"old a",
                "data/game.pak": zip_bytes([("x.txt", b"old x")])}
        first = ("news.txt", b"written before the collision is met")
        entry = [("x.txt", b"new x")]
        cases = [
            ("two loose files", dict(loose_files=[first, ("a.txt", b"1"), ("A.TXT", b"2")]),
             'refuse a name that the package writes twice: "A.TXT" and "a.txt"'),
            ("a loose file and an archive",
             dict(loose_files=[first, ("data\\game.pak", b"1")],
                  archives=[("DATA\\Game.pak", entry, [])]),
             'refuse a name that the package writes twice: "DATA\\Game.pak" and "data\\game.pak"'),
            ("a loose file named as an archive's staging file",
             dict(loose_files=[first, ("data\\game.pak.updtmp", b"1")],
                  archives=[("data\\game.pak", entry, [])]),
             'refuse a name whose staging file the package also writes: "data\\game.pak" and '
             '"data\\game.pak.updtmp"'),
            ("a written file deleted in other case",
             dict(loose_files=[first, ("a.txt", b"1")], deletions=["A.TXT"]),
             'refuse to delete a file that the package writes: "A.TXT" and "a.txt"'),
            ("a device name", dict(loose_files=[first, ("data\\aux.txt", b"1")]),
             'refuse a name that Windows cannot hold as a file: a device name: "data\\aux.txt"'),
            ("a byte that Windows-1251 leaves undefined",
             dict(loose_files=[first, (b"bad\x98.txt", b"1")]),
             "refuse a name that Windows cannot hold as a file: a byte that Windows-1251 does "
             'not define: "bad\ufffd.txt"'),
        ]
        game_trees.plant(self.game, game)
        for name, parts, detail in cases:
            with self.subTest(name):
                with open(self.package, "wb") as f:
                    f.write(lzma_package.package(lzma_package.payload(2, **parts)))
                result = self.apply()
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout, f"{INSTALLING}\n")
                self.assertEqual(result.stderr, f"{UNKNOWN}\n{detail}\n")
                self.assertEqual(game_trees.files(self.game), game)
                result = self.patchkit("info", PATCHKIT.path(self.package))
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr,
                                 f"patchkit: {PATCHKIT.path(self.package)}: {UNKNOWN}\n{detail}\n")

    UNTOUCHED = [("Другой.TXT", b"other"), ("Папка/Ещё.txt", b"more")]

    def test_untouched_utf8_entries_are_lower_cased_and_stay_utf8(self):
        self.plant_trees({"data/pak.zip": zip_bytes(self.UNTOUCHED + [("map.txt", b"v1")])},
                         {"data/pak.zip": zip_bytes(self.UNTOUCHED + [("map.txt", b"v2")])})
        with zipfile.ZipFile(os.path.join(self.old, "data", "pak.zip")) as z:
            self.assertTrue(z.getinfo("Другой.TXT").flag_bits & UTF8_FLAG)
        result = self.pack()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.apply_to_copy()
        archive = os.path.join(self.game, "data", "pak.zip")
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(sorted((i.filename, i.flag_bits & UTF8_FLAG, z.read(i))
                                    for i in z.infolist()),
                             [("map.txt", 0, b"v2"), ("другой.txt", UTF8_FLAG, b"other"),
                              ("папка/ещё.txt", UTF8_FLAG, b"more")])
        environment = dict(os.environ, LC_ALL="C.UTF-8")
        test = subprocess.run(["unzip", "-t", archive], capture_output=True, env=environment)
        self.assertEqual(test.returncode, 0, test.stdout)
        listing = subprocess.run(["unzip", "-l", archive], capture_output=True, env=environment)
        self.assertEqual(listing.returncode, 0)
        for name in ("другой.txt", "папка/ещё.txt"):
            self.assertIn(name, listing.stdout.decode("utf-8", "replace"))

    def test_utf8_entries_that_must_be_written_are_refused(self):
        # The installer writes a new entry's name without the UTF-8 flag, as Windows-1251.
        old = self.UNTOUCHED + [("map.txt", b"v1")]
        cases = [
            ("changed", [("Другой.TXT", b"other, changed")] + old[1:], "Другой.TXT"),
            ("added", old + [("Новый.txt", b"new")], "Новый.txt"),
        ]
        for name, entries, refused_entry in cases:
            with self.subTest(name):
                self.plant_trees({"data/pak.zip": zip_bytes(old)},
                                 {"data/pak.zip": zip_bytes(entries)})
                result = self.pack()
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(f"{PATCHKIT.path(os.path.join(self.new, 'data', 'pak.zip'))}: "
                              f"entry {refused_entry}", result.stderr)
                self.assertFalse(os.path.exists(self.package))


if __name__ == "__main__":
    PATCHKIT = patchkit_command.from_argv(sys.argv)
    patchkit_command.run_tests(PATCHKIT)
