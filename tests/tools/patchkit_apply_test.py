#!/usr/bin/env python3
"""End-to-end tests of `patchkit apply` on real folders.

usage: patchkit_apply_test.py PATCHKIT | patchkit_apply_test.py EMULATOR PATCHKIT.exe --
"""
import os
import re
import pty
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import struct
import unittest
import zipfile
import zlib

from patcherlib import lzma_package, patchkit_command, waiting
from patcherlib.game_trees import files, plant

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


def headers(path):
    """Every entry of an archive without zip64 records, as its central and local header fields
    and its stored bytes, in central-directory order."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.rindex(b"PK\x05\x06")
    count, _, offset, comment_length = struct.unpack_from("<HIIH", data, end + 10)
    entries = []
    for _ in range(count):
        (sig, _, _, flag, method, time, date, crc, csize, usize, nlen, xlen, clen, _, internal,
         external, local) = struct.unpack_from("<IHHHHHHIIIHHHHHII", data, offset)
        assert sig == 0x02014B50
        name = data[offset + 46:offset + 46 + nlen]
        offset += 46 + nlen + xlen + clen
        (lsig, _, lflag, lmethod, ltime, ldate, lcrc, lcsize, lusize, lnlen, lxlen) = \
            struct.unpack_from("<IHHHHHIIIHH", data, local)
        assert lsig == 0x04034B50
        assert (lflag, lmethod, ltime, ldate, lcrc, lcsize, lusize, lnlen, lxlen) == \
            (flag, method, time, date, crc, csize, usize, nlen, xlen), name
        start = local + 30 + lnlen + lxlen
        entries.append(dict(name=name, flag=flag, method=method, date=(date << 16) | time,
                            crc=crc, size=usize, extra=xlen, comment=clen, external=external,
                            stored=data[start:start + csize]))
    return entries, comment_length


class PatchkitApply(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.addCleanup(self.scratch.cleanup)
        self.game = os.path.join(self.scratch.name, "game")
        self.reset()

    def reset(self):
        shutil.rmtree(self.game, ignore_errors=True)
        self.plant(OLD_GAME)

    def plant(self, planted):
        plant(self.game, planted)

    def tree(self):
        return files(self.game)

    def package_file(self, data):
        path = os.path.join(self.scratch.name, "patch.pkg")
        with open(path, "wb") as f:
            f.write(data)
        return path

    def apply(self, package, *options):
        argv = PATCHKIT.argv("apply", *options, PATCHKIT.path(self.package_file(package)),
                             PATCHKIT.path(self.game))
        return subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True,
                              encoding="utf-8")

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
        # The installer's text, then the detail that says where: the operation, the name and
        # the system's error code with its text.
        cases = [
            ("damaged package", bytes(damaged), None, DAMAGED,
             r"check the package: its SHA-1 digest does not match"),
            ("another edition", patch(), {"curver.txt": b"3\r\nretail"}, WRONG_EDITION,
             r'check the stamp: edition "retail": "curver.txt"'),
            ("a file where a folder must go", patch(), {"data/maps": b"not a folder"},
             "Ошибка записи во временный файл. Возможно не хватает места на диске, на котором "
             "расположена папка с игрой.",
             r'create the staging file: "data\\maps\\[^"]+\.updtmp": error [1-9]\d* \(.+\)'),
            ("an archive that the folder lacks",
             patch(archives=[("data\\pak.zip", [("a.txt", b"a")], [])]), None, UNKNOWN,
             r'read the old archive: open it as a zip archive: "data\\pak\.zip": error 2 \(.+\)'),
        ]
        for name, package, planted, text, detail in cases:
            with self.subTest(name):
                if planted:
                    self.plant(planted)
                before = self.tree()
                result = self.apply(package)
                after = self.tree()
                self.reset()
                self.assertEqual(result.returncode, 1)
                self.assertRegex(result.stderr, "^" + re.escape(text) + "\n" + detail + "\n$")
                self.assertEqual(after, before)

    def test_a_file_that_a_running_game_holds_stops_the_commit_before_it_replaces_anything(self):
        holder = os.environ.get("PATCHKIT_HOLD_FILE")
        if not PATCHKIT.windows or not holder:
            self.skipTest("needs Windows' sharing modes and hold_file.exe")
        # The held file comes last: the three before it would be replaced first.
        package = patch(loose_files=[("data\\game.cfg", b"new settings"),
                                     ("data\\maps\\new.map", b"map"), ("empty.txt", b""),
                                     ("qh.exe", b"new game")])
        hold = subprocess.Popen(PATCHKIT.command[:-1] + [holder, PATCHKIT.path(
            os.path.join(self.game, "qh.exe"))], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            encoding="utf-8")
        try:
            self.assertEqual(hold.stdout.readline(), "held\n")
            result = self.apply(package, "--answer=yes")
        finally:
            hold.stdin.close()
            hold.wait()
            hold.stdout.close()
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertRegex(result.stderr, "^" + re.escape(UNKNOWN) +
                         '\ncheck that it can be replaced: "qh.exe": error 32 \\(.+\\)\n$')
        self.assertEqual(self.tree(), OLD_GAME)

    def test_names_reached_through_a_link_are_refused(self):
        # A folder beside the game that a link may lead to: a run through the link would
        # change it.
        elsewhere = os.path.join(self.scratch.name, "elsewhere")
        planted = {"game.cfg": b"another's settings", "retired.dat": b"another's",
                   "curver.txt": b"3\r\nonline"}
        retire_below = patch(deletions=["old\\retired.dat"])
        cases = [
            ("a folder on the way", patch(), "data", elsewhere, "folder on the way",
             '"data" and "data\\game.cfg"'),
            ("a retired file's folder", retire_below, "old", elsewhere, "folder on the way",
             '"old" and "old\\retired.dat"'),
        ]
        # Wine shows a Unix link to a folder as a reparse point, but one to a file as the file.
        if not PATCHKIT.windows:
            cases.append(("the stamp", patch(), "curver.txt", os.path.join(elsewhere, "curver.txt"),
                          "file", '"curver.txt"'))
        for name, package, link, target, what, named in cases:
            with self.subTest(name):
                plant(elsewhere, planted)
                shutil.rmtree(os.path.join(self.game, link), ignore_errors=True)
                if os.path.isfile(os.path.join(self.game, link)):
                    os.remove(os.path.join(self.game, link))
                os.symlink(target, os.path.join(self.game, link))
                before = self.tree()
                result = self.apply(package)
                self.assertEqual(result.returncode, 1, result.stderr)
                # Wine shows a Unix link to Windows programs as a reparse point.
                self.assertRegex(result.stderr, "^" + re.escape(UNKNOWN) + f"\nrefuse a {what} "
                                 "that is a (symbolic link|junction|reparse point)[^:]*: " +
                                 re.escape(named) + "\n$")
                self.assertEqual(self.tree(), before)
                self.assertEqual(files(elsewhere), planted)
                os.remove(os.path.join(self.game, link))
                self.reset()
        # A publisher's own tree may hold links: they are followed when told.
        plant(elsewhere, planted)
        shutil.rmtree(os.path.join(self.game, "data"))
        os.symlink(elsewhere, os.path.join(self.game, "data"))
        result = self.apply(patch(), "--follow-links")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(files(elsewhere)["game.cfg"], b"new settings")

    def test_a_folder_swapped_for_a_link_mid_run_changes_nothing_outside(self):
        # While a large file is written, data/maps, whose file's staging copy is complete, is
        # moved away inside the game and a link to a folder outside put in its place, where the
        # attacker's file waits under the staging file's name. The run reaches data/maps by the
        # folder that it holds, wherever that went: nothing outside the game changes.
        if PATCHKIT.windows:
            self.skipTest("Windows holds the folder against the move; Wine's server reaches a "
                          "folder that a Windows program holds by the path it had when opened")
        elsewhere = os.path.join(self.scratch.name, "elsewhere")
        planted = {"north.map": b"a file of another's", "north.map.updtmp": b"the attacker's",
                   "old.dat": b"another's"}
        plant(elsewhere, planted)
        self.plant({"data/maps/north.map": b"old map", "data/maps/old.dat": b"retired"})
        # Incompressible, so that its decoding takes a while.
        large = random.Random(7).randbytes(64 << 20)
        package = os.path.join(self.scratch.name, "large.pkg")
        lzma_package.write_package(package, lambda: lzma_package.payload_pieces(
            4, loose_files=[("data\\maps\\north.map", b"new map"), ("zz\\large.bin", large)],
            deletions=["data\\maps\\old.dat"]))
        run = subprocess.Popen(PATCHKIT.argv("apply", PATCHKIT.path(package),
                                             PATCHKIT.path(self.game)), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               start_new_session=True)
        writing = os.path.join(self.game, "zz", "large.bin.updtmp")

        def stopped_at_the_large_file():
            # Looks often: the window lasts as long as the large file takes to decode.
            for _ in range(100):
                if os.path.exists(writing):
                    os.killpg(run.pid, signal.SIGSTOP)
                    return True
                time.sleep(0.002)
            return False

        try:
            waiting.wait_until(stopped_at_the_large_file, "apply did not start the large file",
                               run)
            maps = os.path.join(self.game, "data", "maps")
            self.assertTrue(os.path.exists(os.path.join(maps, "north.map.updtmp")),
                            "the run was past its commit when it was stopped")
            os.rename(maps, os.path.join(self.game, "data", "moved"))
            os.symlink(elsewhere, maps)
        finally:
            os.killpg(run.pid, signal.SIGCONT)
        code = waiting.wait_for_exit(run)
        output, errors = (stream.read().decode() for stream in (run.stdout, run.stderr))
        run.stdout.close()
        run.stderr.close()
        self.assertEqual(code, 0, errors)
        self.assertIn(SUCCESS, output)
        self.assertEqual(files(elsewhere), planted)
        tree = self.tree()
        self.assertEqual(tree["data/moved/north.map"], b"new map")
        self.assertNotIn("data/moved/old.dat", tree)
        self.assertEqual(len(tree["zz/large.bin"]), len(large))

    def test_names_outside_the_game_folder_are_refused(self):
        cases = [
            ("a '..' part", patch(loose_files=[("..\\escape.txt", b"x")]), "..\\escape.txt"),
            ("'..' deeper in", patch(loose_files=[("data\\..\\..\\escape.txt", b"x")]),
             "data\\..\\..\\escape.txt"),
            ("'..' between forward slashes", patch(loose_files=[("data/../../escape.txt", b"x")]),
             "data/../../escape.txt"),
            ("an absolute path", patch(loose_files=[("/tmp/escape.txt", b"x")]),
             "/tmp/escape.txt"),
            ("a path from the root", patch(loose_files=[("\\escape.txt", b"x")]), "\\escape.txt"),
            ("a drive prefix", patch(loose_files=[("C:\\escape.txt", b"x")]), "C:\\escape.txt"),
            ("an archive", patch(archives=[("..\\pak.zip", [("a.txt", b"a")], [])]),
             "..\\pak.zip"),
            ("a deletion", patch(deletions=["..\\victim.txt"]), "..\\victim.txt"),
        ]
        outside = os.path.join(self.scratch.name, "victim.txt")
        for name, package, shown in cases:
            with self.subTest(name):
                with open(outside, "wb") as f:
                    f.write(b"must stay")
                result = self.apply(package, "--answer=yes")
                self.assertEqual(result.returncode, 1)
                self.assertIn(f"({shown})", result.stderr)
                self.assertIn("--allow-outside-paths", result.stderr)
                # The run met the name before it committed anything: nothing but its start shows.
                self.assertEqual(result.stdout, f"{INSTALLING}\n")
                self.assertEqual(self.tree(), OLD_GAME)
                self.assertEqual(sorted(os.listdir(self.scratch.name)),
                                 ["game", "patch.pkg", "victim.txt"])
                with open(outside, "rb") as f:
                    self.assertEqual(f.read(), b"must stay")

        # A payload cut inside a record fails before anything is committed, whatever its names:
        # the installer's report, with where the payload ends.
        truncated = lzma_package.package(lzma_package.payload(4)[:-3])
        result = self.apply(truncated)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, "^" + re.escape(UNKNOWN) +
                         "\nread the payload: a record runs past its end from byte \\d+\n$")
        self.assertEqual(self.tree(), OLD_GAME)

        # Names that merely hold dots stay inside; the flag lets a path from the root through,
        # but never a '..' part: a name must have one spelling for the run to tell whether two
        # name one file.
        dotted = patch(loose_files=[("data\\notes..txt", b"n"), ("..data\\x.txt", b"x")])
        self.assertEqual(self.apply(dotted).returncode, 0)
        self.reset()
        escape = os.path.join(self.scratch.name, "escape.txt")
        rooted = PATCHKIT.path(escape).replace("/", "\\")
        result = self.apply(patch(loose_files=[(rooted, b"x")]), "--allow-outside-paths")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(escape, "rb") as f:
            self.assertEqual(f.read(), b"x")
        os.remove(escape)
        self.reset()
        result = self.apply(patch(loose_files=[("..\\escape.txt", b"x")]), "--allow-outside-paths")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, f"{UNKNOWN}\nrefuse a name that Windows cannot hold as a "
                         'file: a ".." part: "..\\escape.txt"\n')
        self.assertEqual(self.tree(), OLD_GAME)
        self.assertFalse(os.path.exists(escape))

    def test_rebuilds_archives_that_other_readers_accept(self):
        path = os.path.join(self.game, "data", "pak.zip")
        long_name = "Deep/" + "N" * 300 + ".txt"
        with zipfile.ZipFile(path, "w") as archive:
            def add(name, content, method, level=None, date=(2021, 3, 4, 5, 6, 8)):
                info = zipfile.ZipInfo(name, date)
                info.compress_type = method
                info.external_attr = 0o644 << 16
                info.comment = b"old comment"
                info.extra = b"\x55\x54\x05\x00\x01\x00\x00\x00\x00"
                archive.writestr(info, content, compresslevel=level)
            add("Maps/", b"", zipfile.ZIP_STORED)
            add("Maps/Town.DAT", b"town " * 400, zipfile.ZIP_DEFLATED, 9)
            add("Maps/Field.dat", b"field " * 300, zipfile.ZIP_DEFLATED, 1)
            add("Readme.TXT", b"old readme", zipfile.ZIP_STORED)
            add("Sounds/Boom.WAV", bytes(range(256)) * 40, zipfile.ZIP_DEFLATED, 6)
            add(long_name, b"long", zipfile.ZIP_STORED)
            archive.comment = b"archive comment"
        old_entries, _ = headers(path)
        with zipfile.ZipFile(path) as archive:
            old_content = {i.filename.lower(): archive.read(i) for i in archive.infolist()}

        new_content = {"readme.txt": b"new readme", "Textures/Sky.TGA": b"\x00" * 5000,
                       "empty.bin": b""}
        package = patch(archives=[("data\\pak.zip", list(new_content.items()),
                                   ["sounds/boom.wav", "no/such.entry"])])
        result = self.apply(package)
        self.assertEqual(result.returncode, 0, result.stderr)

        expected = {**new_content, **{name: old_content[name] for name in
                                      ["maps/", "maps/town.dat", "maps/field.dat",
                                       long_name.lower()]}}
        self.assertEqual(subprocess.run(["unzip", "-tqq", path]).returncode, 0)
        with zipfile.ZipFile(path) as archive:
            self.assertIsNone(archive.testzip())
            self.assertEqual([i.filename for i in archive.infolist()], list(expected))
            for name, content in expected.items():
                self.assertEqual(archive.read(name), content, name)

        entries, comment_length = headers(path)
        self.assertEqual(comment_length, 0)
        old_by_name = {e["name"].lower(): e for e in old_entries}
        for entry in entries:
            name = entry["name"].decode("cp1251")
            with self.subTest(name):
                self.assertEqual((entry["extra"], entry["comment"], entry["external"]), (0, 0, 0))
                if name in new_content:
                    self.assertEqual((entry["method"], entry["flag"], entry["date"]), (8, 2, 0))
                    self.assertEqual(entry["crc"], zlib.crc32(new_content[name]))
                else:
                    old = old_by_name[entry["name"]]
                    for field in ("method", "date", "crc", "size", "stored"):
                        self.assertEqual(entry[field], old[field], field)
                    self.assertEqual(entry["flag"], old["flag"] & 6)

    def test_copies_an_entry_past_4_gib(self):
        # 4 GiB + 1 MiB of zeros, deflated in 1 MiB pieces that each end in a full flush, so
        # every piece after the first is the same bytes: the archive stays a few MiB.
        piece = 1 << 20
        count = 4097
        zeros = bytes(piece)
        compressor = zlib.compressobj(1, zlib.DEFLATED, -15)
        block = compressor.compress(zeros) + compressor.flush(zlib.Z_FULL_FLUSH)
        self.assertEqual(compressor.compress(zeros) + compressor.flush(zlib.Z_FULL_FLUSH), block)
        stored = block * count + compressor.flush(zlib.Z_FINISH)
        crc = 0
        for _ in range(count):
            crc = zlib.crc32(zeros, crc)
        size = piece * count
        name = b"Big/Zeros.BIN"
        zip64 = struct.pack("<HHQQ", 1, 16, size, len(stored))
        local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 8, 0, 0x5A8C, crc,
                            0xFFFFFFFF, 0xFFFFFFFF, len(name), len(zip64)) + name + zip64
        central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 8, 0, 0x5A8C, crc,
                              0xFFFFFFFF, 0xFFFFFFFF, len(name), len(zip64), 0, 0, 0, 0, 0)
        central += name + zip64
        end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central),
                          len(local) + len(stored), 0)
        path = os.path.join(self.game, "data", "big.zip")
        with open(path, "wb") as f:
            f.write(local + stored + central + end)

        result = self.apply(patch(archives=[("data\\big.zip", [("small.txt", b"small")], [])]))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(subprocess.run(["unzip", "-lqq", path], stdout=subprocess.DEVNULL)
                         .returncode, 0)
        with zipfile.ZipFile(path) as archive:
            small, big = archive.infolist()
            self.assertEqual(archive.read(small), b"small")
            self.assertEqual((big.filename, big.file_size, big.compress_size, big.CRC),
                             ("big/zeros.bin", size, len(stored), crc))
            with archive.open(big) as entry:
                self.assertEqual(entry.read(piece), zeros)
            with open(path, "rb") as f:
                f.seek(big.header_offset + 30 + len(name))
                self.assertEqual(f.read(20)[:4], b"\x01\x00\x10\x00", "zip64 extra field")

    def test_reads_an_entry_whose_header_lies_past_4_gib(self):
        # 4 GiB of zeros stored, then a small entry whose local header offset only the zip64
        # field of its central header can hold. The zeros are a hole in a sparse file; the
        # rebuilt archive is written whole (4 GiB on disk until the test ends).
        big_name, big_size, big_crc = b"Big/Zeros.BIN", 1 << 32, 0xD202EF8D  # crc32 of the zeros
        small_name, small = b"Past/Small.TXT", b"after the 4 GiB mark"

        def fields(name, crc, size, zip64):  # stored, from flag to the extra field's length
            return (0, 0, 0, 0x5A8C, crc, min(size, 0xFFFFFFFF), min(size, 0xFFFFFFFF),
                    len(name), len(zip64))

        def local_header(name, crc, size, zip64):
            return struct.pack("<IHHHHHIIIHH", 0x04034B50, 45,
                               *fields(name, crc, size, zip64)) + name + zip64

        def central_header(name, crc, size, offset, zip64):
            return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45,
                               *fields(name, crc, size, zip64), 0, 0, 0, 0,
                               min(offset, 0xFFFFFFFF)) + name + zip64

        big_zip64 = struct.pack("<HHQQ", 1, 16, big_size, big_size)
        big_local = local_header(big_name, big_crc, big_size, big_zip64)
        small_at = len(big_local) + big_size
        small_local = local_header(small_name, zlib.crc32(small), len(small), b"")
        directory_at = small_at + len(small_local) + len(small)
        directory = (central_header(big_name, big_crc, big_size, 0, big_zip64) +
                     central_header(small_name, zlib.crc32(small), len(small), small_at,
                                    struct.pack("<HHQ", 1, 8, small_at)))
        end_at = directory_at + len(directory)
        end = (struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 2, 2, len(directory),
                           directory_at) +
               struct.pack("<IIQI", 0x07064B50, 0, end_at, 1) +
               struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, 0xFFFFFFFF, 0xFFFFFFFF, 0))
        path = os.path.join(self.game, "data", "big.zip")
        with open(path, "wb") as f:
            f.write(big_local)
            f.seek(small_at)
            f.write(small_local + small + directory + end)
        with zipfile.ZipFile(path) as archive:
            self.assertEqual(archive.read(small_name.decode()), small)

        result = self.apply(patch(archives=[("data\\big.zip", [("new.txt", b"new")], [])]))
        self.assertEqual(result.returncode, 0, result.stderr)
        # The zeros are left out of unzip's test: checking them takes most of a minute.
        self.assertEqual(subprocess.run(["unzip", "-tqq", path, "new.txt", "past/small.txt"])
                         .returncode, 0)
        with zipfile.ZipFile(path) as archive:
            entries = {i.filename: i for i in archive.infolist()}
            self.assertEqual(sorted(entries), ["big/zeros.bin", "new.txt", "past/small.txt"])
            self.assertEqual(archive.read("new.txt"), b"new")
            self.assertEqual(archive.read("past/small.txt"), small)
            big = entries["big/zeros.bin"]
            self.assertEqual((big.file_size, big.CRC), (big_size, big_crc))
            self.assertGreater(entries["past/small.txt"].header_offset, 1 << 32)

    def test_archive_of_65535_entries_or_more_keeps_its_count(self):
        # A 16-bit count cannot hold 65,535 entries or more: the zip64 end records must, or
        # readers (this patcher's next run included) see the wrong number.
        path = os.path.join(self.game, "data", "many.zip")
        count = 70000
        with zipfile.ZipFile(path, "w") as archive:
            for i in range(count):
                archive.writestr(f"E/{i}", b"")
        for run, name in enumerate(["first.txt", "second.txt"]):
            with self.subTest(run=run):
                result = self.apply(patch(archives=[("data\\many.zip", [(name, b"new")], [])]),
                                    "--answer=yes")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(subprocess.run(["unzip", "-tqq", path]).returncode, 0)
                with zipfile.ZipFile(path) as archive:
                    names = archive.namelist()
                self.assertEqual(len(names), count + 1 + run)
                self.assertEqual(names[:2], [name, "first.txt"] if run else [name, "e/0"])
                self.assertEqual(names[-1], f"e/{count - 1}")

    def test_names_and_paths(self):
        # The package and the game folder are found whatever their paths hold and however they
        # are spelt, and the package's names (Windows-1251) reach the disk as the text that they
        # spell: on Windows through the wide calls, on POSIX in UTF-8.
        package = self.package_file(patch(loose_files=[("Данные\\ёж.txt", b"hedgehog")],
                                           deletions=["старый.dat"]))
        patched = {**OLD_GAME, "curver.txt": b"4\r\nonline",
                   "Данные/ёж.txt": b"hedgehog"}
        scratch = self.scratch.name
        cases = [
            ("folders named in Cyrillic, with a space", "Игры/Лето 2", PATCHKIT.path),
            ("relative paths", "игра", lambda path: os.path.relpath(path, scratch)),
            # On Windows a path from the root of the current drive, which is Wine's Z:.
            ("forward slashes from the root", "game", lambda path: path),
        ]
        for name, folder, spelt in cases:
            with self.subTest(name):
                game = os.path.join(scratch, folder)
                plant(game, {**OLD_GAME, "старый.dat": b"old"})
                result = subprocess.run(PATCHKIT.argv("apply", spelt(package), spelt(game)),
                                        cwd=scratch, stdin=subprocess.DEVNULL,
                                        capture_output=True, encoding="utf-8")
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(result.stdout, f"{INSTALLING}\n{SUCCESS}\n")
                self.assertEqual(files(game), patched)

    def test_usage_errors(self):
        package = PATCHKIT.path(self.package_file(patch()))
        game = PATCHKIT.path(self.game)
        missing = PATCHKIT.path(os.path.join(self.scratch.name, "none"))
        cases = [
            ("missing package", [missing + ".pkg", game]),
            ("game folder is a file", [package, package]),
            ("game folder missing", [package, missing]),
            ("bad answer", ["--answer=maybe", package, game]),
            ("missing game folder argument", [package]),
        ]
        for name, args in cases:
            with self.subTest(name):
                result = subprocess.run(PATCHKIT.argv("apply", *args), capture_output=True)
                self.assertEqual(result.returncode, 64)
                self.assertEqual(self.tree(), OLD_GAME)

    def start_at_the_question(self):
        """Starts apply of patch() on a terminal and returns (pid, terminal, output) once the
        run waits there for the answer to its question: the game is at the package's level."""
        argv = PATCHKIT.argv("apply", PATCHKIT.path(self.package_file(patch())),
                             PATCHKIT.path(self.game))
        pid, terminal = pty.fork()
        if pid == 0:
            os.execv(argv[0], argv)
        output = b""
        while b"[y/n]" not in patchkit_command.terminal_text(output):
            output += os.read(terminal, 4096)
        if PATCHKIT.windows:
            # Wine's console takes keys from the terminal once a read waits for them, in raw
            # mode; until then the terminal's line discipline has them (Enter becomes ^J).
            while termios.tcgetattr(terminal)[3] & termios.ICANON:
                time.sleep(0.01)
        return pid, terminal, output

    def answer_yes(self, pid, terminal, output):
        """Answers the run that start_at_the_question started, and returns its exit code and
        all that it wrote to the terminal, as text."""
        os.write(terminal, b"y\r")  # Enter
        try:
            while chunk := os.read(terminal, 4096):
                output += chunk
        except OSError:
            pass  # the terminal closes with the child
        _, status = os.waitpid(pid, 0)
        return os.waitstatus_to_exitcode(status), patchkit_command.terminal_text(output)

    def test_sigint_cancels_and_rolls_back(self):
        # The run waits at the question on a terminal; SIGINT arrives there, and is acted on at
        # the first test point after the answer.
        self.plant({"curver.txt": b"4\r\nonline"})
        before = self.tree()
        pid, terminal, output = self.start_at_the_question()
        # To the process group, as a terminal sends it: under Wine the Windows program can be a
        # process beside the one started.
        os.killpg(pid, signal.SIGINT)
        if PATCHKIT.windows:
            # Windows runs the console's interrupt handler on a thread that it starts for the
            # interrupt; the answer waits until the program is idle again, that thread done.
            waiting.wait_until_quiet(pid, 2, "patchkit.exe did not settle after the interrupt")
        code, output = self.answer_yes(pid, terminal, output)
        self.assertEqual(code, 2, output.decode())
        self.assertIn(INSTALLING.encode(), output)
        self.assertNotIn(SUCCESS.encode(), output)
        self.assertEqual(self.tree(), before)

    def test_a_second_run_on_the_folder_is_refused_while_the_first_runs(self):
        # The first run holds the folder while it waits at its question; the second comes by
        # another spelling of the folder, and gets no further than the lock.
        self.plant({"curver.txt": b"4\r\nonline"})
        before = self.tree()
        pid, terminal, output = self.start_at_the_question()
        other_spelling = os.path.join(self.game, "data", "..", ".")
        argv = PATCHKIT.argv("apply", "--answer=yes", PATCHKIT.path(self.package_file(patch())),
                             PATCHKIT.path(other_spelling))
        second = waiting.run(argv, stdin=subprocess.DEVNULL)
        self.assertEqual(second.returncode, 1)
        self.assertEqual(second.stdout, "")
        self.assertEqual(second.stderr, f"patchkit: {PATCHKIT.path(other_spelling)}: another "
                         "installer or patchkit apply is changing this folder; nothing was "
                         "changed\n")
        self.assertEqual(self.tree(), before)
        code, output = self.answer_yes(pid, terminal, output)
        self.assertEqual(code, 0, output.decode())
        self.assertIn(SUCCESS.encode(), output)
        self.assertEqual(self.tree(), PATCHED_GAME)


if __name__ == "__main__":
    PATCHKIT = patchkit_command.from_argv(sys.argv)
    patchkit_command.run_tests(PATCHKIT)
