#!/usr/bin/env python3
"""pack, verify and apply on archives written by the tools that publishers use: Info-ZIP, 7-Zip,
libzip and Python's zipfile, each writing both OLD's and NEW's archive of a game in its own
way. Where NEW holds the contents that the package carries, the package is written, verified and
applied, and the game's archive then holds NEW's contents; where the installer could not write
NEW's archive, pack refuses, naming the entry and why.

usage: patchkit_archives_test.py PATCHKIT LIBZIP_UPDATE
"""
import io
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest
import warnings
import zipfile

from patcherlib import game_trees, patchkit_command

PATCHKIT = None
LIBZIP_UPDATE = None
ARCHIVE = os.path.join("data", "pak.zip")


def contents():
    """OLD's files for the archive, and NEW's: some changed (a few to other bytes of the same
    size), one added, one removed, most the same; text, incompressible bytes, an empty file,
    nested folders."""
    rng = random.Random(35)
    words = [bytes(rng.choice(b"abcdefghij") for _ in range(rng.randint(2, 9))) for _ in range(300)]

    def text(size):
        out = bytearray()
        while len(out) < size:
            out += rng.choice(words) + (b"\n" if rng.random() < 0.1 else b" ")
        return bytes(out[:size])

    old = {f"models/m{i:02}.mdl": text(rng.randint(20_000, 60_000)) for i in range(24)}
    old.update({f"sounds/s{i}.wav": rng.randbytes(30_000) for i in range(4)})
    old["empty.txt"] = b""
    old["scripts/deep/er/init.lua"] = text(3_000)
    old["retired.txt"] = text(1_000)
    new = dict(old)
    del new["retired.txt"]
    for name in ("models/m03.mdl", "models/m11.mdl", "sounds/s2.wav"):
        new[name] = text(len(old[name]) + 77)
    # The same size, other bytes: deflated by any tool, often to the same stored size.
    for name in ("models/m07.mdl", "models/m19.mdl"):
        changed = bytearray(old[name])
        changed[len(changed) // 2] ^= 0x01
        new[name] = bytes(changed)
    new["models/dlc/bridge.mdl"] = text(46_273)
    return old, new


def changed_names(old_files, new_files):
    """NEW's files that OLD lacks or holds otherwise, by name."""
    return sorted(n for n, d in new_files.items() if old_files.get(n) != d)


def run(*command, cwd=None):
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def zipfile_writer(compression, descriptors=False, zip64=False, names=None):
    """Writes with Python's zipfile: `descriptors` through a stream that cannot seek (sizes
    after the data), `zip64` with zip64 fields on every entry, `names` renaming entries."""
    def write(files, archive, staging):
        del staging
        sink = io.BytesIO()
        with zipfile.ZipFile(sink, "w", compression, compresslevel=9 if compression else None) as z:
            for name, data in files.items():
                info = zipfile.ZipInfo((names or {}).get(name, name), (2024, 5, 6, 7, 8, 10))
                info.compress_type = compression
                if descriptors or zip64:
                    with z.open(info, "w", force_zip64=zip64) as entry:
                        entry.write(data)
                else:
                    z.writestr(info, data)
        raw = sink.getvalue()
        if descriptors:
            # Written again through a pipe-like file, each entry gets a data descriptor.
            sink = io.BytesIO()
            with zipfile.ZipFile(Unseekable(sink), "w", compression) as z:
                with zipfile.ZipFile(io.BytesIO(raw)) as source:
                    for info in source.infolist():
                        with z.open(info.filename, "w") as entry:
                            entry.write(source.read(info))
            raw = sink.getvalue()
        with open(archive, "wb") as f:
            f.write(raw)
    return write


class Unseekable(io.RawIOBase):
    """A file that can only be appended to, as a pipe is."""

    def __init__(self, sink):
        super().__init__()
        self.sink = sink

    def writable(self):
        return True

    def write(self, data):
        return self.sink.write(data)

    def flush(self):
        pass


def info_zip(level):
    def write(files, archive, staging):
        game_trees.plant(staging, files)
        run("zip", "-q", "-X", f"-{level}", "-r", os.path.abspath(archive), ".", cwd=staging)
    return write


def seven_zip(*options):
    def write(files, archive, staging):
        game_trees.plant(staging, files)
        run("7zz", "a", "-bd", "-tzip", *options, os.path.abspath(archive), ".", cwd=staging)
    return write


def info_zip_update(old_files, new_files, archive, staging):
    """OLD's archive brought to NEW by Info-ZIP in place: changed and added files zipped in at
    level 9, the removed one deleted."""
    game_trees.plant(staging, new_files)
    changed = changed_names(old_files, new_files)
    run("zip", "-q", "-X", "-9", os.path.abspath(archive), *changed, cwd=staging)
    run("zip", "-q", "-d", os.path.abspath(archive), *sorted(set(old_files) - set(new_files)))


def libzip_update(old_files, new_files, archive, staging):
    game_trees.plant(staging, new_files)
    changed = changed_names(old_files, new_files)
    listing = os.path.join(staging, "..", "changed.txt")
    with open(listing, "w") as f:
        f.write("".join(name + "\n" for name in changed))
    removed, = sorted(set(old_files) - set(new_files))
    run(LIBZIP_UPDATE, archive, staging, listing, removed)


def seven_zip_delete(old_files, new_files, archive, staging):
    del staging
    assert all(new_files[name] == old_files[name] for name in new_files)
    run("7zz", "d", "-bd", archive, *sorted(set(old_files) - set(new_files)))


UTF8_NAMES = {"scripts/deep/er/init.lua": "scripts/deep/er/инит.lua"}

# (row, the writer of both archives, or of OLD's with the update that makes NEW's from it, the
# text with which pack refuses, or None)
ROWS = [
    ("Info-ZIP -9", info_zip(9), None, None),
    ("Info-ZIP -1", info_zip(1), None, None),
    ("Info-ZIP -0", info_zip(0), None, None),
    ("Info-ZIP update and delete", info_zip(9), info_zip_update, None),
    ("7-Zip -mx9", seven_zip("-mx9"), None, None),
    ("7-Zip Deflate64, changed", seven_zip("-mm=Deflate64"), None, "(Deflate64), which"),
    ("7-Zip Deflate64, an entry deleted", seven_zip("-mm=Deflate64"), seven_zip_delete,
     "(Deflate64), which the installer cannot copy"),
    ("libzip update", zipfile_writer(zipfile.ZIP_DEFLATED), libzip_update, None),
    ("zipfile stored", zipfile_writer(zipfile.ZIP_STORED), None, None),
    ("zipfile deflated", zipfile_writer(zipfile.ZIP_DEFLATED), None, None),
    ("zipfile data descriptors", zipfile_writer(zipfile.ZIP_DEFLATED, descriptors=True), None, None),
    ("zipfile zip64", zipfile_writer(zipfile.ZIP_DEFLATED, zip64=True), None, None),
    ("zipfile UTF-8 names, unchanged", zipfile_writer(zipfile.ZIP_DEFLATED, names=UTF8_NAMES), None, None),
]


def entries(path):
    """An archive's entries by their names lower-cased, as the rebuild names them: contents,
    folders left out."""
    with zipfile.ZipFile(path) as z:
        return {info.filename.lower(): z.read(info) for info in z.infolist() if not info.is_dir()}


class PatchkitArchives(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.root = scratch.name
        self.package = os.path.join(self.root, "patch.pkg")

    def patchkit(self, *args):
        return subprocess.run(PATCHKIT.argv(*args), capture_output=True, encoding="utf-8",
                              stdin=subprocess.DEVNULL)

    def trees(self, row, write, update, old_files, new_files):
        """OLD's and NEW's game, each with its archive and a loose file."""
        folders = {side: os.path.join(self.root, row.replace(" ", "_"), side)
                   for side in ("old", "new", "game")}
        for side, files in (("old", old_files), ("new", new_files)):
            os.makedirs(os.path.join(folders[side], "data"))
            with open(os.path.join(folders[side], "readme.txt"), "w") as f:
                f.write(side)
            staging = os.path.join(self.root, row.replace(" ", "_"), side + "-files")
            archive = os.path.join(folders[side], ARCHIVE)
            if side == "new" and update:
                shutil.copyfile(os.path.join(folders["old"], ARCHIVE), archive)
                update(old_files, new_files, archive, staging)
            else:
                write(files, archive, staging)
        return folders

    def test_archives_of_each_tool(self):
        old_files, new_files = contents()
        for row, write, update, refused in ROWS:
            with self.subTest(row):
                changed_new = new_files
                if update is seven_zip_delete:
                    changed_new = {n: d for n, d in old_files.items() if n != "retired.txt"}
                folders = self.trees(row, write, update, old_files, changed_new)
                pack = self.patchkit("pack", "--old", folders["old"], "--new", folders["new"],
                                     "--version", "2", "-o", self.package)
                if refused:
                    self.assertEqual(pack.returncode, 1, pack.stderr)
                    self.assertIn(refused, pack.stderr)
                    self.assertFalse(os.path.exists(self.package))
                    continue
                self.assertEqual(pack.returncode, 0, pack.stderr)
                verify = self.patchkit("verify", "--old", folders["old"], "--new", folders["new"],
                                       self.package)
                self.assertEqual(verify.returncode, 0, verify.stderr)
                shutil.copytree(folders["old"], folders["game"])
                apply = self.patchkit("apply", "--answer=yes", self.package, folders["game"])
                self.assertEqual(apply.returncode, 0, apply.stderr)
                patched = os.path.join(folders["game"], ARCHIVE)
                subprocess.run(["unzip", "-tqq", patched], check=True)
                self.assertEqual(entries(patched), entries(os.path.join(folders["new"], ARCHIVE)))
                os.remove(self.package)

    def test_an_entry_twice(self):
        """An archive holding one name twice, in two cases or alike, is refused where the package
        would rebuild it (the rebuild keeps one entry a name), and kept where it would not."""
        def archive(entries):
            sink = io.BytesIO()
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")  # zipfile warns of a name that it holds already
                with zipfile.ZipFile(sink, "w", zipfile.ZIP_DEFLATED) as z:
                    for name, data in entries:
                        z.writestr(zipfile.ZipInfo(name, (2024, 5, 6, 7, 8, 10)), data)
            return sink.getvalue()

        rows = [
            ("in two cases", "Readme.txt", "README.TXT",
             "entries Readme.txt and README.TXT differ only in case"),
            ("alike", "readme.txt", "readme.txt", "entry readme.txt twice"),
        ]
        for row, first, second, said in rows:
            for rebuilt in (True, False):
                with self.subTest(row, rebuilt=rebuilt):
                    folders = {side: os.path.join(self.root, f"{row}-{rebuilt}", side)
                               for side in ("old", "new")}
                    for side, other in (("old", b"x"), ("new", b"y" if rebuilt else b"x")):
                        path = os.path.join(folders[side], ARCHIVE)
                        os.makedirs(os.path.dirname(path))
                        with open(path, "wb") as f:
                            f.write(archive([(first, b"1"), (second, b"2"), ("x.txt", other)]))
                        with open(os.path.join(folders[side], "readme.txt"), "w") as f:
                            f.write(side)
                    pack = self.patchkit("pack", "--old", folders["old"], "--new",
                                         folders["new"], "--version", "2", "-o", self.package)
                    if rebuilt:
                        self.assertEqual(pack.returncode, 1, pack.stderr)
                        self.assertIn(f"{os.path.join(folders['new'], ARCHIVE)}: {said}, which "
                                      "the installer cannot keep apart", pack.stderr)
                        self.assertFalse(os.path.exists(self.package))
                    else:
                        self.assertEqual(pack.returncode, 0, pack.stderr)
                        os.remove(self.package)


if __name__ == "__main__":
    LIBZIP_UPDATE = os.path.abspath(sys.argv.pop(2))
    PATCHKIT = patchkit_command.from_argv(sys.argv)
    patchkit_command.run_tests(PATCHKIT)
