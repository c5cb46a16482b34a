#!/usr/bin/env python3
"""The memory that patchkit holds does not grow with what it is given: `patchkit apply` installs
a payload of more than 1 GiB, with entries far larger than the run's budget, within the package,
the decoder's window and a fixed budget; `patchkit pack` packs and verifies a tree pair of
gigabytes within the payload, the encoder's memory and a fixed budget; a new entry past 2 GiB,
whose deflating costs more than a 32-bit size holds, is deflated into its archive as it comes;
`patchkit installer` writes the installer of the largest package that one can carry, near
1 GiB, within what it takes for a small one.

usage: patchkit_memory_test.py PATCHKIT | patchkit_memory_test.py EMULATOR PATCHKIT.exe --
"""
import hashlib
import json
import os
import re
import resource
import subprocess
import sys
import tempfile
import unittest
import zipfile
import zlib

import pefile

from patcherlib import lzma_package, patchkit_command
from patcherlib.file_digest import file_sha1
from patcherlib.game_trees import plant

PATCHKIT = None

MIB = 1 << 20
# What the run may hold besides the package and the window, and what the program itself takes.
BUDGET = 64 * MIB
PROGRAM = 8 * MIB
# The least window of the decoder: the dictionary of the package below is smaller.
WINDOW = 32 * MIB
DICTIONARY = 1 * MIB

BIG_ENTRY = 380 * MIB
BIG_ENTRIES = 3
SMALL_ENTRY = 256 * 1024
SMALL_ENTRIES = 400


def pattern(seed, size):
    """`size` bytes that deflate and LZMA both squeeze well, different for each seed."""
    block = hashlib.sha256(str(seed).encode()).digest() * 128  # 4 KiB
    return (block * (size // len(block) + 1))[:size]


def entries():
    """The new entries of the archive record: (name, (size, pieces))."""
    piece = pattern(1, 4 * MIB)
    for i in range(BIG_ENTRIES):
        yield f"big/{i}.bin", (BIG_ENTRY, (piece for _ in range(BIG_ENTRY // len(piece))))
        for j in range(SMALL_ENTRIES // BIG_ENTRIES):
            small = pattern(i * 1000 + j, SMALL_ENTRY)
            yield f"small/{i}/{j}.bin", (SMALL_ENTRY, iter([small]))


def payload_pieces():
    """Version 4, no loose files, the archive record, no deletions."""
    return lzma_package.payload_pieces(4, archives=[("data\\pak.zip", entries(), [])])


# The pack's tree pair: an archive of many stored entries, a few of them changed, added or
# removed in NEW, beside a large loose file that both trees share and a loose file that changed.
PACK_ENTRY = 4 * MIB
PACK_ENTRIES = 150
PACK_CHANGED = {10, 70, 140}
SHARED_LOOSE = 256 * MIB
# What the LZMA encoder takes for a dictionary of DICTIONARY: its match finder's hash and
# binary tree (about 11.5 bytes a dictionary byte) and buffers of a few MiB.
ENCODER = 12 * DICTIONARY + 16 * MIB


def game_archive(path, side):
    """OLD's archive, or NEW's with PACK_CHANGED changed, entry 0 removed and one added."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for i in range(PACK_ENTRIES):
            if side == "new" and i == 0:
                continue
            seed = 1000 + i if side == "new" and i in PACK_CHANGED else i
            z.writestr(f"maps/{i}.bin", pattern(seed, PACK_ENTRY))
        if side == "new":
            z.writestr("maps/added.bin", pattern(5000, PACK_ENTRY))


# A new entry just past 2 GiB: for the i686 program, it and deflate's worst case for it add up
# to more than a 32-bit size holds.
LARGE_ENTRY = (1 << 31) + 4097


def large_entry_pieces():
    """The large entry's content, a piece at a time."""
    piece = pattern(2, 4 * MIB)
    for _ in range((1 << 31) // len(piece)):
        yield piece
    yield piece[:LARGE_ENTRY - (1 << 31)]


# The largest image of an installer.
LARGEST_IMAGE = 960 << 20


def pieces_of(size, seed):
    """`size` bytes of pattern(seed, ...), a piece at a time."""
    piece = pattern(seed, 4 * MIB)
    for start in range(0, size, len(piece)):
        yield piece[:size - start]


def image_size(installer):
    """The size of `installer`'s image as mapped."""
    pe = pefile.PE(installer, fast_load=True)
    size = pe.OPTIONAL_HEADER.SizeOfImage
    pe.close()
    return size


def carried_package(installer):
    """Where the package resource lies in `installer`: its offset and size."""
    pe = pefile.PE(installer, fast_load=True)
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    kind = next(k for k in pe.DIRECTORY_ENTRY_RESOURCE.entries if str(k.name) == "PATCHDATA")
    entry = kind.directory.entries[0].directory.entries[0].data.struct
    offset = pe.get_offset_from_rva(entry.OffsetToData)
    pe.close()
    return offset, entry.Size


def run_measured(argv):
    """Runs `argv`; its exit code, its standard error and its peak resident memory in bytes."""
    with tempfile.TemporaryFile() as errors:
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=errors)
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        errors.seek(0)
        return process.returncode, errors.read().decode(), usage.ru_maxrss * 1024


class PatchkitMemory(unittest.TestCase):
    def skip_unless_measurable(self):
        # The emulator's memory would hide the program's, and its CPU takes too long for these.
        if PATCHKIT.windows:
            self.skipTest("measures the native program")

    def test_a_payload_past_1_gib_installs_within_a_fixed_budget(self):
        self.skip_unless_measurable()
        with tempfile.TemporaryDirectory() as scratch:
            game = os.path.join(scratch, "game")
            plant(game, {"curver.txt": b"3\r\n"})
            os.makedirs(os.path.join(game, "data"))
            with zipfile.ZipFile(os.path.join(game, "data", "pak.zip"), "w") as old:
                old.writestr("kept.txt", b"kept")
            package = os.path.join(scratch, "patch.pkg")
            payload_size = lzma_package.write_package(package, payload_pieces, DICTIONARY)
            self.assertGreater(payload_size, 1 << 30)

            code, errors, peak = run_measured(PATCHKIT.argv("apply", "--answer=yes", package, game))
            self.assertEqual(code, 0, errors)
            limit = os.path.getsize(package) + WINDOW + BUDGET + PROGRAM
            self.assertLessEqual(peak, limit, f"peak {peak / MIB:.1f} MiB")

            with zipfile.ZipFile(os.path.join(game, "data", "pak.zip")) as rebuilt:
                names = [info.filename for info in rebuilt.infolist()]
                self.assertEqual(len(names), BIG_ENTRIES + SMALL_ENTRIES // BIG_ENTRIES * 3 + 1)
                self.assertEqual(names[0], "big/0.bin")
                self.assertEqual(names[-1], "kept.txt")
                self.assertIsNone(rebuilt.testzip())

    def test_a_tree_pair_of_gigabytes_packs_within_a_fixed_budget(self):
        self.skip_unless_measurable()
        with tempfile.TemporaryDirectory() as scratch:
            roots = {side: os.path.join(scratch, side) for side in ("old", "new")}
            for side, root in roots.items():
                plant(root, {"data/config.txt": pattern(7 if side == "old" else 8, 4 * MIB)})
                game_archive(os.path.join(root, "data", "pak.zip"), side)
                with open(os.path.join(root, "video.bik"), "wb") as f:
                    f.truncate(SHARED_LOOSE)
            trees = sum(os.path.getsize(os.path.join(folder, name))
                        for root in roots.values() for folder, _, names in os.walk(root)
                        for name in names)
            package = os.path.join(scratch, "patch.pkg")

            code, errors, peak = run_measured(PATCHKIT.argv("pack", "--old", roots["old"], "--new",
                                                            roots["new"], "--version", "2",
                                                            "--dict-size", str(DICTIONARY), "-o",
                                                            package))
            self.assertEqual(code, 0, errors)
            listing = json.loads(subprocess.run(PATCHKIT.argv("info", "--json", package),
                                                capture_output=True, check=True).stdout)
            limit = listing["payload_size"] + ENCODER + BUDGET + PROGRAM
            self.assertGreater(trees, 10 * limit)
            self.assertLessEqual(peak, limit, f"peak {peak / MIB:.1f} MiB")
            self.assertEqual([f["name"] for f in listing["loose_files"]], ["data\\config.txt"])
            self.assertEqual([([e["name"] for e in a["entries"]], a["removals"])
                              for a in listing["archives"]],
                             [([f"maps/{i}.bin" for i in sorted(PACK_CHANGED)] +
                               ["maps/added.bin"], ["maps/0.bin"])])

    def test_the_largest_installer_is_written_within_what_a_small_one_takes(self):
        # The emulator's own memory is the same for both runs, so here their difference is the
        # program's, whichever program writes the installer.
        stub = os.path.join(os.path.dirname(PATCHKIT.command[-1]), "patcher-stub.exe")
        peaks = []
        with tempfile.TemporaryDirectory() as scratch:
            package = os.path.join(scratch, "patch.pkg")
            installer = os.path.join(scratch, "patcher.exe")

            def write_installer():
                return run_measured(PATCHKIT.argv("installer", PATCHKIT.path(package), "--stub",
                                                  PATCHKIT.path(stub), "-o",
                                                  PATCHKIT.path(installer)))

            # The largest package that an installer can carry, as a larger one is told.
            with open(package, "wb") as f:
                f.truncate(1 << 31)
            code, errors, _ = write_installer()
            self.assertEqual(code, 1, errors)
            largest = int(re.search(r"more than the (\d+) bytes", errors)[1])
            for size in (4097, largest):
                lzma_package.write_container(package, pieces_of(size - 34, 4), 1 << 20)
                self.assertEqual(os.path.getsize(package), size)
                code, errors, peak = write_installer()
                self.assertEqual(code, 0, errors)
                peaks.append(peak)
            offset, carried = carried_package(installer)
            self.assertEqual(carried, largest)
            self.assertEqual(file_sha1(installer, offset, carried), file_sha1(package))
            self.assertLessEqual(image_size(installer), LARGEST_IMAGE)
        self.assertLessEqual(peaks[1] - peaks[0], BUDGET,
                             f"peaks {peaks[0] / MIB:.1f} and {peaks[1] / MIB:.1f} MiB")
        if not PATCHKIT.windows:
            # A child's peak counts, until it starts the program, the pages of this process
            # that it shares; the program's own is under the stub, a budget and the program.
            shared = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
            limit = max(shared, os.path.getsize(stub) + BUDGET + PROGRAM)
            self.assertLessEqual(peaks[1], limit, f"peak {peaks[1] / MIB:.1f} MiB")

    def test_a_new_entry_past_2_gib_is_deflated_into_its_archive(self):
        with tempfile.TemporaryDirectory() as scratch:
            game = os.path.join(scratch, "game")
            plant(game, {"curver.txt": b"3\r\n"})
            os.makedirs(os.path.join(game, "data"))
            archive = os.path.join(game, "data", "pak.zip")
            with zipfile.ZipFile(archive, "w") as old:
                old.writestr("kept.txt", b"kept")
            package = os.path.join(scratch, "patch.pkg")
            lzma_package.write_package(package, lambda: lzma_package.payload_pieces(
                4, archives=[("data\\pak.zip", [("big.bin", (LARGE_ENTRY, large_entry_pieces()))],
                              [])]), DICTIONARY)

            result = subprocess.run(PATCHKIT.argv("apply", "--answer=yes", PATCHKIT.path(package),
                                                  PATCHKIT.path(game)),
                                    stdin=subprocess.DEVNULL, capture_output=True,
                                    encoding="utf-8")
            self.assertEqual(result.returncode, 0, result.stderr)

            crc = 0
            for piece in large_entry_pieces():
                crc = zlib.crc32(piece, crc)
            with zipfile.ZipFile(archive) as rebuilt:
                self.assertEqual(rebuilt.namelist(), ["big.bin", "kept.txt"])
                info = rebuilt.getinfo("big.bin")
                self.assertEqual((info.file_size, info.CRC), (LARGE_ENTRY, crc))
                # Inflated a piece at a time; zipfile checks the CRC-32 at the end.
                read = 0
                with rebuilt.open(info) as entry:
                    while piece := entry.read(16 * MIB):
                        read += len(piece)
                self.assertEqual(read, LARGE_ENTRY)
                self.assertEqual(rebuilt.read("kept.txt"), b"kept")
            check = subprocess.run(["unzip", "-tqq", archive], capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)


if __name__ == "__main__":
    PATCHKIT = patchkit_command.from_argv(sys.argv)
    patchkit_command.run_tests(PATCHKIT)
