#!/usr/bin/env python3
"""End-to-end tests of `patchkit pack` and `patchkit verify` on real trees.

usage: patchkit_pack_test.py PATCHKIT | patchkit_pack_test.py EMULATOR PATCHKIT.exe --
"""
import os
import pty
import resource
import shutil
import sys
import tempfile
import zipfile

from patcherlib import game_trees, lzma_package, make_sample_game, patchkit_command, released_games
from patcherlib.patchkit_command import replant, tree

PATCHKIT = None
DATE = (2020, 1, 2, 3, 4, 6)


def zip_bytes(entries, date=DATE, method=zipfile.ZIP_DEFLATED):
    path = tempfile.mktemp(suffix=".zip")
    with zipfile.ZipFile(path, "w") as z:
        for name, content in entries:
            info = zipfile.ZipInfo(name, date)
            info.compress_type = method
            z.writestr(info, content)
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    return data


def write_big_zip(path, level):
    """A zip archive of a small entry and one of 4 GiB and 1 MiB of zeros, deflated at `level`."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=level) as z:
        z.writestr("small.txt", b"small")
        zeros = memoryview(bytes(64 << 20))
        with z.open("big.bin", "w", force_zip64=True) as f:
            for _ in range(64):
                f.write(zeros)
            f.write(zeros[:1 << 20])


def sanitized():
    """Whether the native program is built with the sanitizers, which slow it manyfold."""
    with open(PATCHKIT.command[-1], "rb") as f:
        return b"AddressSanitizer" in f.read()


def tree_as_windows_sees_it(root):
    """tree(root) by lower-cased names: Windows keeps a file's old spelling when a patch
    replaces it under another."""
    files = tree(root)
    lowered = {name.lower(): content for name, content in files.items()}
    assert len(lowered) == len(files), sorted(files)
    return lowered


class PatchkitPack(patchkit_command.TreesTest):
    def test_sample_game_round_trip(self):
        make_sample_game.make(self.scratch.name)
        old_files = game_trees.files(self.old)
        result = self.pack()
        self.assertEqual(result.returncode, 0, result.stderr)
        # The verification applied the package to what it touches of OLD, which stays as it was.
        self.assertEqual(game_trees.files(self.old), old_files)
        self.assertIn("upper case", result.stderr)
        listing = self.info()
        self.assertEqual([f["name"] for f in listing["loose_files"]],
                         ["data\\game.ini", "data\\maps\\north\\harbour.map"])
        self.assertEqual(listing["deletions"], ["data\\intro.bik"])
        archives = {a["name"]: ([e["name"] for e in a["entries"]], a["removals"])
                    for a in listing["archives"]}
        self.assertEqual(archives, {
            "data\\sounds.zip": (["sounds/door.wav"], []),
            "data\\textures.zip": (["textures/grass.tga", "textures/new/",
                                    "textures/new/sky.tga"], ["textures/old.tga"])})
        game = self.apply_to_copy()
        self.assertEqual(tree(game), tree(self.new))
        with open(os.path.join(game, "curver.txt"), "rb") as f:
            self.assertEqual(f.read(), b"2\r\n")

    def test_package_written_into_a_tree(self):
        # The files made beside the package while it is written are no part of either tree.
        make_sample_game.make(self.scratch.name)
        for root in (self.old, self.new):
            with self.subTest(root):
                package = os.path.join(root, "patch.pkg")
                result = self.patchkit("pack", *self.trees(), "--version", "2", "-o",
                                       PATCHKIT.path(package))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(sorted(n for n in os.listdir(root) if "patch" in n),
                                 ["patch.pkg"])
                os.remove(package)

    def test_tree_pairs(self):
        pak = zip_bytes([("A.txt", b"a"), ("dir/B.txt", b"b" * 100)])
        cases = [
            ("no change at all", {"x.txt": b"x", "d/p.zip": pak}, {"x.txt": b"x", "d/p.zip": pak},
             [], {}, []),
            ("only deletions", {"x.txt": b"x", "d/y.txt": b"y"}, {"x.txt": b"x"},
             [], {}, ["d\\y.txt"]),
            ("only archive removals", {"p.zip": pak}, {"p.zip": zip_bytes([("A.txt", b"a")])},
             [], {"p.zip": ([], ["dir/b.txt"])}, []),
            ("an archive only in NEW is a loose file", {}, {"n.zip": pak}, ["n.zip"], {}, []),
            ("an archive that became a plain file", {"p.zip": pak}, {"p.zip": b"plain"},
             ["p.zip"], {}, []),
            ("a plain file that became an archive", {"p.zip": b"plain"}, {"p.zip": pak},
             ["p.zip"], {}, []),
            ("an archive with new dates, order and method only",
             {"p.zip": pak},
             {"p.zip": zip_bytes([("dir/B.txt", b"b" * 100), ("a.TXT", b"a")],
                                 date=(2023, 6, 7, 8, 9, 10), method=zipfile.ZIP_STORED)},
             [], {}, []),
            # Larger than the installer deflates ahead: deflated as a stream, and, as its
            # repeats lie beyond deflate's window, into more than the zip writer holds, so its
            # local header is written again in place once its sizes are known.
            ("a new entry deflated as a stream",
             {"p.zip": pak}, {"p.zip": zip_bytes([("A.txt", b"a"), ("dir/B.txt", b"b" * 100),
                                                  ("big.bin", os.urandom(1 << 16) * 400)])},
             [], {"p.zip": (["big.bin"], [])}, []),
            ("an entry added and one changed",
             {"p.zip": pak}, {"p.zip": zip_bytes([("A.txt", b"A!"), ("dir/B.txt", b"b" * 100),
                                                  ("C.txt", b"c")])},
             [], {"p.zip": (["a.txt", "c.txt"], [])}, []),
        ]
        for name, old, new, loose, archives, deletions in cases:
            with self.subTest(name):
                for root, files in ((self.old, old), (self.new, new)):
                    replant(root, files)
                result = self.pack()
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assert_listed(loose, archives, deletions)
                self.assertEqual(tree(self.apply_to_copy()), tree(self.new))

    def test_what_the_installer_cannot_stage_is_refused(self):
        # The installer stages every file before it deletes any: a file of OLD where NEW has a
        # folder, or the other way round, stands in its way, and OLD's files stay as they were.
        cases = [
            ("a file that became a folder", {"x": b"a"}, {"x/y": b"b"},
             "(create the staging file: \"x\\y.updtmp\""),
            ("a folder that became a file", {"x/y": b"a"}, {"x": b"b"},
             "(check that it can be replaced: \"x\""),
        ]
        for name, old, new, said in cases:
            with self.subTest(name):
                replant(self.old, old)
                replant(self.new, new)
                result = self.pack()
                self.assertEqual(result.returncode, 1)
                self.assertIn("verification: the package does not apply to OLD: ", result.stderr)
                self.assertIn(said, result.stderr)
                self.assertEqual(tree(self.old), old)

    def test_one_package_for_every_older_release(self):
        releases = {}
        for release, files in released_games.RELEASES.items():
            releases[release] = os.path.join(self.scratch.name, release)
            game_trees.plant(releases[release], files)
        v1, v2, v3 = (PATCHKIT.path(releases[r]) for r in ("v1", "v2", "v3"))
        result = self.patchkit("pack", "--old", v1, "--old", v2, "--new", v3, "--version", "3",
                               "-o", PATCHKIT.path(self.package))
        self.assertEqual(result.returncode, 0, result.stderr)
        listing = self.info()
        # sounds.zip is carried whole: v1 lacks it. levels.zip's record: what differs in either,
        # and what either holds that v3 drops. The readme, renamed in case only, is left alone.
        self.assertEqual([f["name"] for f in listing["loose_files"]],
                         ["data\\sounds.zip", "game.exe"])
        self.assertEqual([(a["name"], [e["name"] for e in a["entries"]], a["removals"])
                          for a in listing["archives"]],
                         [("data\\levels.zip", ["level1.map", "v2.map", "level3.map"],
                           ["old.map"])])
        self.assertEqual(listing["deletions"], ["stale_v1.dat", "stale_v2.dat"])
        self.assertEqual(self.patchkit("verify", "--old", v1, "--old", v2, "--new", v3,
                                       PATCHKIT.path(self.package)).returncode, 0)
        for release in ("v1", "v2"):
            with self.subTest(release):
                self.old = releases[release]
                self.assertEqual(tree_as_windows_sees_it(self.apply_to_copy()),
                                 tree_as_windows_sees_it(releases["v3"]))

        # Why: the package for v2 alone, installed over v1, reports success and leaves v1's
        # retired file and dropped entry, and no sounds.zip; verify says which OLD it does not
        # bring to NEW.
        result = self.patchkit("pack", "--old", v2, "--new", v3, "--version", "3",
                               "-o", PATCHKIT.path(self.package))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.old = releases["v1"]
        mixed = tree_as_windows_sees_it(self.apply_to_copy())
        self.assertIn("stale_v1.dat", mixed)
        self.assertIn("old.map", dict(mixed["data/levels.zip"]))
        self.assertNotIn("data/sounds.zip", mixed)
        result = self.patchkit("verify", "--old", v2, "--old", v1, "--new", v3,
                               PATCHKIT.path(self.package))
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.startswith(f"patchkit: {v1}: verification: "),
                        result.stderr)

    def test_several_olds(self):
        pak = zip_bytes([("A.txt", b"a"), ("dir/B.txt", b"b" * 100)])
        pak2 = zip_bytes([("A.txt", b"a2"), ("dir/B.txt", b"b" * 100)])
        cases = [
            ("a file the same in every OLD is left alone, one that an OLD lacks is written",
             [{"x": b"1", "y": b"1"}, {"x": b"1"}], {"x": b"1", "y": b"1"}, ["y"], {}, []),
            ("an archive that an OLD holds as no zip archive is written whole",
             [{"p.zip": pak}, {"p.zip": b"plain"}], {"p.zip": pak2}, ["p.zip"], {}, []),
            ("an OLD whose archive is NEW's needs nothing of the record",
             [{"p.zip": pak2}, {"p.zip": zip_bytes([("a.txt", b"a"), ("gone.txt", b"g")])}],
             {"p.zip": pak2}, [], {"p.zip": (["a.txt", "dir/b.txt"], ["gone.txt"])}, []),
            ("a file retired in two spellings is deleted once, as the first OLD spells it",
             [{"Old.txt": b"o", "k": b""}, {"old.TXT": b"o", "k": b""}], {"k": b""}, [], {},
             ["Old.txt"]),
        ]
        for name, olds, new, loose, archives, deletions in cases:
            with self.subTest(name):
                roots = [os.path.join(self.scratch.name, f"old{i}") for i in range(len(olds))]
                for root, files in [*zip(roots, olds), (self.new, new)]:
                    replant(root, files)
                result = self.patchkit(
                    "pack", *(a for r in roots for a in ("--old", PATCHKIT.path(r))),
                    "--new", PATCHKIT.path(self.new), "--version", "2",
                    "-o", PATCHKIT.path(self.package))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assert_listed(loose, archives, deletions)
                for root in roots:
                    self.old = root
                    self.assertEqual(tree_as_windows_sees_it(self.apply_to_copy()),
                                     tree_as_windows_sees_it(self.new))

    def test_same_trees_give_the_same_package(self):
        make_sample_game.make(self.scratch.name)
        for options in ([], ["--x86-filter", "--dict-size", "65536"]):
            with self.subTest(options=options):
                packages = []
                for _ in range(2):
                    self.assertEqual(self.pack(*options).returncode, 0)
                    with open(self.package, "rb") as f:
                        packages.append(f.read())
                self.assertEqual(packages[0], packages[1])

    def link(self, target, link):
        """Makes `link` a symbolic link to `target`, with its folders; skips the test where the
        file system holds no links."""
        os.makedirs(os.path.dirname(link), exist_ok=True)
        try:
            os.symlink(target, link)
        except OSError as error:
            self.skipTest(f"no symbolic links here: {error}")

    def test_links_that_leave_the_tree_are_refused(self):
        outside = os.path.join(self.scratch.name, "outside")
        game_trees.plant(outside, {"secret.txt": b"the publisher's own"})
        secret = os.path.join(outside, "secret.txt")
        old, new = self.old, self.new
        replant(old, {"x.txt": b"x"})
        replant(new, {"x.txt": b"x2"})
        self.assertEqual(self.pack().returncode, 0)
        leaving = ": a file of this machine must not go into a patch"
        shown = PATCHKIT.path
        # (row, tree, link, its target, what pack says after the link's name, whether the link
        # is a folder's: Wine shows a Unix link to a file as the file, and so patchkit.exe
        # takes it for one)
        cases = [
            ("a file outside, in OLD", old, "d/e/s.txt", secret,
             f"a symbolic link to {secret}, outside {old}{leaving}", False),
            ("a file outside, in NEW", new, "s.txt", "../outside/secret.txt",
             f"a symbolic link to {secret}, outside {new}{leaving}", False),
            ("a folder outside, in NEW", new, "d/e/o", outside,
             f"a symbolic link to {shown(outside)}, outside {shown(new)}{leaving}", True),
            ("a link that leads nowhere", new, "d/gone.txt", "nowhere.txt",
             "a symbolic link to nowhere.txt, which leads nowhere (No such file or directory)",
             False),
            ("a link to a folder that holds it", new, "d/e/up", "..",
             f"a symbolic link to {shown(os.path.join(new, 'd'))}, a folder that holds the link: "
             "the walk would never end", True),
            ("a link to the tree's own folder", old, "d/root", old,
             f"a symbolic link to {shown(old)}, a folder that holds the link: the walk would "
             "never end", True),
        ]
        refused = os.path.join(self.scratch.name, "refused.pkg")
        for name, root, below, target, said, folder in cases:
            if PATCHKIT.windows and not folder:
                continue
            with self.subTest(name):
                replant(old, {"x.txt": b"x"})
                replant(new, {"x.txt": b"x2", "d/e/y.txt": b"y"})
                link = os.path.join(root, below)
                self.link(target, link)
                before = sorted(os.listdir(self.scratch.name))
                for command in (["pack", *self.trees(), "--version", "2", "-o",
                                 PATCHKIT.path(refused)],
                                ["verify", *self.trees(), PATCHKIT.path(self.package)]):
                    result = self.patchkit(*command)
                    self.assertEqual((result.returncode, result.stderr),
                                     (1, f"patchkit: {shown(link)}: {said}\n"), command[0])
                    self.assertEqual(sorted(os.listdir(self.scratch.name)), before)

    def test_links_inside_the_tree_are_followed(self):
        replant(self.old, {"x.txt": b"x"})
        replant(self.new, {"x.txt": b"x", "real/r.txt": b"r", "real/deep/q.txt": b"q"})
        self.link("../real", os.path.join(self.new, "a", "folder"))
        self.link("../x.txt", os.path.join(self.new, "a", "file.txt"))
        result = self.pack()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_listed(["a\\file.txt", "a\\folder\\deep\\q.txt", "a\\folder\\r.txt",
                            "real\\deep\\q.txt", "real\\r.txt"], {}, [])
        self.assertEqual(tree(self.apply_to_copy()), {
            "x.txt": b"x", "a/file.txt": b"x", "a/folder/r.txt": b"r", "a/folder/deep/q.txt": b"q",
            "real/r.txt": b"r", "real/deep/q.txt": b"q"})

    def test_names_too_long_for_the_installer(self):
        # Lengths as the package spells a name, in Windows-1251, a byte a character: the
        # installer's Windows calls reach 259 characters, 100 of which a game folder may take.
        def name_of(length, letter):
            # In folders of 99 characters: a file system takes 255 bytes in one name.
            parts = [letter * 99] * ((length - 1) // 100)
            return "/".join(parts + [letter * (length - 100 * len(parts))])

        os.makedirs(self.old)
        any_package = os.path.join(self.scratch.name, "any.pkg")
        replant(self.new, {"x.txt": b"x"})
        self.assertEqual(self.patchkit("pack", *self.trees(), "--version", "2", "-o",
                                       PATCHKIT.path(any_package)).returncode, 0)
        warned = (": a name of {} characters, which the installer cannot open in a game "
                  "folder of 100 characters or more (its Windows calls reach 259)")
        cases = [(158, "a", 0), (159, "a", 0), (259, "ж", 0), (260, "a", 1)]
        for length, letter, code in cases:
            with self.subTest(length=length, letter=letter):
                name = name_of(length, letter)
                self.assertEqual(len(name), length)
                replant(self.new, {name: b"n"})
                if os.path.exists(self.package):
                    os.remove(self.package)
                verified = self.package if code == 0 else any_package
                for result in (self.pack(), self.patchkit("verify", *self.trees(),
                                                          PATCHKIT.path(verified))):
                    self.assertEqual(result.returncode, code, result.stderr)
                    shown = name.replace("/", "\\")
                    if length == 158:
                        self.assertNotIn("characters", result.stderr)
                    elif code == 0:
                        self.assertIn(f"patchkit: warning: {shown}{warned.format(length)}\n",
                                      result.stderr)
                    else:
                        self.assertEqual(
                            result.stderr,
                            f"patchkit: {PATCHKIT.path(os.path.join(self.new, name))}: a name of "
                            "260 characters, longer than the 259 characters that the installer "
                            "can open in any game folder\n")
                        self.assertFalse(os.path.exists(self.package))

        with self.subTest("many names: the first ten and a count"):
            replant(self.new, {f"{i:02}{name_of(157, 'b')}": b"n" for i in range(12)})
            result = self.pack()
            self.assertEqual(result.returncode, 0, result.stderr)
            said = [line for line in result.stderr.splitlines() if "159 characters" in line]
            self.assertEqual(len(said), 10, result.stderr)
            self.assertIn("patchkit: warning: and 2 more names of more than 158 characters\n",
                          result.stderr)

    def test_empty_folders_are_named(self):
        replant(self.old, {"x.txt": b"x"})
        replant(self.new, {"x.txt": b"x", "a/y.txt": b"y"})
        for folder in ("a/empty", "e/f/g", "e/h"):
            os.makedirs(os.path.join(self.new, folder))
        result = self.pack()
        self.assertEqual(result.returncode, 0, result.stderr)
        # Once each, by the top-most folder that holds no file.
        self.assertEqual(
            [line for line in result.stderr.splitlines() if "empty folder" in line],
            [f"patchkit: warning: {PATCHKIT.path(os.path.join(self.new, folder))}: an empty "
             "folder, which a package cannot carry: the installer makes no folder that holds no "
             "file" for folder in ("a/empty", "e")])
        self.assertEqual(tree(self.apply_to_copy()), tree(self.new))

    def test_a_file_the_payload_cannot_carry_is_named(self):
        # A sparse file of 5 GiB: refused by its size, before a byte of it is read.
        os.makedirs(self.old)
        os.makedirs(self.new)
        big = os.path.join(self.new, "big.bin")
        with open(big, "wb") as f:
            f.truncate(5 << 30)
        result = self.pack("--no-verify")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr, f"patchkit: {PATCHKIT.path(big)}: cannot be carried: "
                                        "the payload would be 4 GiB or larger\n")
        self.assertFalse(os.path.exists(self.package))

    def test_a_damaged_archive_is_named_with_what_failed_in_it(self):
        # The directory reads, but an entry's local header is gone: the error keeps the reader's
        # own account of the failure.
        for root, b in ((self.old, b"b"), (self.new, b"c")):
            os.makedirs(root)
            with open(os.path.join(root, "p.zip"), "wb") as f:
                f.write(zip_bytes([("A.txt", b"a" * 100), ("B.txt", b * 100)]))
        damaged = os.path.join(self.old, "p.zip")
        with open(damaged, "r+b") as f:
            f.write(b"XXXX")
        result = self.pack()
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr, f"patchkit: {PATCHKIT.path(damaged)}: a damaged zip "
                                        "archive (read the old archive: read a local header: "
                                        "\"p.zip\")\n")
        self.assertFalse(os.path.exists(self.package))

    def test_entries_of_4_gib_and_more(self):
        # An archive whose entry of 4 GiB and 1 MiB of zeros deflates to a few MiB: packs
        # compare what they can without inflating it, and inflate it as a stream where they must.
        data = os.path.join(self.old, "data")
        os.makedirs(data)
        old_archive = os.path.join(data, "big.zip")
        write_big_zip(old_archive, level=1)
        with open(old_archive, "rb") as f:
            old_bytes = f.read()

        def new_archive(content=old_bytes):
            shutil.rmtree(self.new, ignore_errors=True)
            os.makedirs(os.path.join(self.new, "data"))
            path = os.path.join(self.new, "data", "big.zip")
            with open(path, "wb") as f:
                f.write(content)
            return path

        with self.subTest("the entry's stored bytes unchanged, an entry added"):
            with zipfile.ZipFile(new_archive(), "a") as z:
                z.writestr(zipfile.ZipInfo("added.txt", DATE), b"added")
            result = self.pack()
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual([(a["name"], a["entries"], a["removals"])
                              for a in self.info()["archives"]],
                             [("data\\big.zip", [{"name": "added.txt", "size": 5}], [])])

        with self.subTest("the entry changed: the payload cannot carry it"):
            os.remove(self.package)
            # Its CRC-32 changed in both headers, so it differs without being inflated.
            changed = bytearray(old_bytes)
            local = changed.index(b"big.bin") - 30
            central = changed.index(b"big.bin", local + 31) - 46
            changed[local + 14] ^= 0xFF
            changed[central + 16] ^= 0xFF
            new_archive(bytes(changed))
            result = self.pack()
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertIn("big.zip: entry big.bin: cannot be carried: the payload would be "
                          "4 GiB or larger", result.stderr)
            self.assertFalse(os.path.exists(self.package))

        if PATCHKIT.windows or sanitized():
            return  # inflating 8 GiB twice is for the native program alone
        with self.subTest("the entry deflated anew: inflated on both sides, found unchanged"):
            path = new_archive(b"")
            write_big_zip(path, level=9)
            with zipfile.ZipFile(path) as z:
                self.assertNotEqual(z.getinfo("big.bin").compress_size,
                                    zipfile.ZipFile(old_archive).getinfo("big.bin").compress_size)
                self.assertEqual(z.getinfo("small.txt").CRC,
                                 zipfile.ZipFile(old_archive).getinfo("small.txt").CRC)
            with zipfile.ZipFile(path, "a") as z:
                z.writestr(zipfile.ZipInfo("added.txt", DATE), b"added")
            result = self.pack()
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual([[e["name"] for e in a["entries"]]
                              for a in self.info()["archives"]], [["added.txt"]])

    def test_verification_catches_a_tampered_package(self):
        make_sample_game.make(self.scratch.name)
        honest = dict(loose_files=[("data\\game.ini", b"[game]\r\nspeed=2\r\nweather=on\r\n")],
                      deletions=["data\\intro.bik"])
        textures = "data\\textures.zip"
        cases = [
            ("wrong content", dict(honest, loose_files=[("data\\game.ini", b"tampered")]),
             "data\\game.ini differs from NEW"),
            ("a retired file kept", dict(honest, deletions=[]), "data\\intro.bik should be gone"),
            ("an entry that NEW lacks",
             dict(honest, archives=[(textures, [("textures/extra.tga", b"x")], [])]),
             "data\\textures.zip differs from NEW: entry textures/extra.tga, which NEW lacks"),
            ("an entry with other content",
             dict(honest, archives=[(textures, [("textures/stone.tga", b"other")], [])]),
             "data\\textures.zip differs from NEW: entry textures/stone.tga"),
            ("an entry removed that NEW keeps",
             dict(honest, archives=[(textures, [], ["textures/old.tga"])]),
             "data\\textures.zip differs from NEW: it lacks entry Textures/Old.tga"),
        ]
        game_trees.plant(self.new, {})
        shutil.rmtree(os.path.join(self.new, "data", "maps"))
        for name in ("textures.zip", "sounds.zip"):
            shutil.copy(os.path.join(self.old, "data", name), os.path.join(self.new, "data", name))
        with open(self.package, "wb") as f:
            f.write(lzma_package.package(lzma_package.payload(2, **honest)))
        verify = ["verify", *self.trees(), PATCHKIT.path(self.package)]
        self.assertEqual(self.patchkit(*verify).returncode, 0)
        # A record that changes nothing rebuilds the archive with OLD's entries: NEW's.
        with open(self.package, "wb") as f:
            f.write(lzma_package.package(lzma_package.payload(
                2, **dict(honest, archives=[(textures, [], [])]))))
        result = self.patchkit(*verify)
        self.assertEqual(result.returncode, 0, result.stderr)
        for name, parts, said in cases:
            with self.subTest(name):
                with open(self.package, "wb") as f:
                    f.write(lzma_package.package(lzma_package.payload(2, **parts)))
                result = self.patchkit(*verify)
                self.assertEqual(result.returncode, 1)
                self.assertIn(f"verification: {said}", result.stderr)

    def test_progress_only_on_a_terminal(self):
        os.makedirs(self.old)
        game_trees.plant(self.new, {"big.bin": os.urandom(1 << 21)})
        piped = self.pack("--no-verify").stderr
        self.assertNotIn("compressing", piped)
        self.assertNotIn("scanning", piped)
        argv = PATCHKIT.argv("pack", *self.trees(), "--version", "1", "-o",
                             PATCHKIT.path(self.package))
        pid, terminal = pty.fork()
        if pid == 0:
            os.execv(argv[0], argv)
        output = b""
        try:
            while chunk := os.read(terminal, 4096):
                output += chunk
        except OSError:
            pass
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        shown = patchkit_command.terminal_text(output)
        self.assertIn(b"scanning NEW: 1 file", shown)
        self.assertIn(b"compressing: 100%", shown)
        self.assertIn(b"verifying: big.bin: ", shown)

    def test_command_line(self):
        os.makedirs(self.new)
        self.assertEqual(self.pack().returncode, 64)
        # The installer compares the version as a signed 32-bit number.
        os.makedirs(self.old)
        for version in ("2147483648", "-2147483649", "4294967295"):
            with self.subTest(version=version):
                self.assertEqual(self.pack(version=version).returncode, 64)
        self.assertEqual(self.pack(version="2147483647").returncode, 0)
        self.assertEqual(self.info()["version"], 2147483647)
        for command in ("pack", "info", "apply", "verify"):
            with self.subTest(command):
                result = self.patchkit(command, "--help")
                self.assertEqual(result.returncode, 0)
                self.assertIn("Usage", result.stdout)

    def test_running_out_of_memory_ends_with_a_message(self):
        # The address space is limited for the native program alone: Wine and the sanitizers
        # need more of it than the test gives.
        if PATCHKIT.windows or sanitized():
            self.skipTest("needs the native program without sanitizers")
        os.makedirs(self.old)
        os.makedirs(self.new)
        with open(os.path.join(self.new, "big.bin"), "wb") as f:
            f.truncate(40 << 20)

        def limit_address_space():
            resource.setrlimit(resource.RLIMIT_AS, (56 << 20, 56 << 20))

        result = self.pack(preexec_fn=limit_address_space)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertRegex(result.stderr, r"^patchkit: [^\n]*(memory)[^\n]*\n$")
        self.assertFalse(os.path.exists(self.package))


if __name__ == "__main__":
    PATCHKIT = patchkit_command.from_argv(sys.argv)
    patchkit_command.run_tests(PATCHKIT)
