#!/usr/bin/env python3
"""The memory that `patchkit apply` holds does not grow with the payload: a payload of more than
1 GiB, with entries far larger than the run's budget, is installed within the package, the
decoder's window and a fixed budget.

usage: patchkit_memory_test.py PATCHKIT
"""
import hashlib
import os
import resource
import subprocess
import sys
import tempfile
import unittest
import zipfile

from patcherlib import lzma_package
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


class PatchkitMemory(unittest.TestCase):
    def test_a_payload_past_1_gib_installs_within_a_fixed_budget(self):
        with tempfile.TemporaryDirectory() as scratch:
            game = os.path.join(scratch, "game")
            plant(game, {"curver.txt": b"3\r\n"})
            os.makedirs(os.path.join(game, "data"))
            with zipfile.ZipFile(os.path.join(game, "data", "pak.zip"), "w") as old:
                old.writestr("kept.txt", b"kept")
            package = os.path.join(scratch, "patch.pkg")
            payload_size = lzma_package.write_package(package, payload_pieces, DICTIONARY)
            self.assertGreater(payload_size, 1 << 30)

            result = subprocess.run([PATCHKIT, "apply", "--answer=yes", package, game],
                                    stdin=subprocess.DEVNULL, capture_output=True)
            self.assertEqual(result.returncode, 0, result.stderr.decode())
            # patchkit is the only child this test has had.
            peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024
            limit = os.path.getsize(package) + WINDOW + BUDGET + PROGRAM
            self.assertLessEqual(peak, limit, f"peak {peak / MIB:.1f} MiB")

            with zipfile.ZipFile(os.path.join(game, "data", "pak.zip")) as rebuilt:
                names = [info.filename for info in rebuilt.infolist()]
                self.assertEqual(len(names), BIG_ENTRIES + SMALL_ENTRIES // BIG_ENTRIES * 3 + 1)
                self.assertEqual(names[0], "big/0.bin")
                self.assertEqual(names[-1], "kept.txt")
                self.assertIsNone(rebuilt.testzip())


if __name__ == "__main__":
    PATCHKIT = sys.argv.pop(1)
    unittest.main()
