#!/usr/bin/env python3
"""The memory that `patchkit apply` holds does not grow with the payload: a payload of more than
1 GiB, with entries far larger than the run's budget, is installed within the package, the
decoder's window and a fixed budget.

usage: patchkit_memory_test.py PATCHKIT
"""
import hashlib
import lzma
import os
import resource
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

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
    """The new entries of the archive record: (name, size, pieces)."""
    piece = pattern(1, 4 * MIB)
    for i in range(BIG_ENTRIES):
        yield f"big/{i}.bin", BIG_ENTRY, (piece for _ in range(BIG_ENTRY // len(piece)))
        for j in range(SMALL_ENTRIES // BIG_ENTRIES):
            small = pattern(i * 1000 + j, SMALL_ENTRY)
            yield f"small/{i}/{j}.bin", SMALL_ENTRY, iter([small])


def payload_pieces():
    yield struct.pack("<I", 4) + b"\0"  # the version; no loose files
    yield b"data\\pak.zip\0"
    for name, size, pieces in entries():
        yield name.encode() + b"\0" + struct.pack("<I", size)
        yield from pieces
    yield b"\0" + b"\0"  # the end of the entries and of the removals
    yield b"\0" + b"\0"  # the end of the archives and of the deletions


def write_package(path):
    """Writes the package, compressing the payload as it is made; gives the payload's size."""
    size = sum(len(p) for p in payload_pieces())
    filters = [{"id": lzma.FILTER_LZMA1, "preset": 0, "dict_size": DICTIONARY,
                "lc": 3, "lp": 0, "pb": 2}]
    compressor = lzma.LZMACompressor(format=lzma.FORMAT_RAW, filters=filters)
    digest = hashlib.sha1()
    with open(path, "wb") as f:
        def put(data):
            digest.update(data)
            f.write(data)
        put(bytes([0, (2 * 5 + 0) * 9 + 3]) + struct.pack("<IQ", DICTIONARY, size))
        for piece in payload_pieces():
            put(compressor.compress(piece))
        put(compressor.flush())
        f.write(digest.digest())
    return size


class PatchkitMemory(unittest.TestCase):
    def test_a_payload_past_1_gib_installs_within_a_fixed_budget(self):
        with tempfile.TemporaryDirectory() as scratch:
            game = os.path.join(scratch, "game")
            plant(game, {"curver.txt": b"3\r\n"})
            os.makedirs(os.path.join(game, "data"))
            with zipfile.ZipFile(os.path.join(game, "data", "pak.zip"), "w") as old:
                old.writestr("kept.txt", b"kept")
            package = os.path.join(scratch, "patch.pkg")
            payload_size = write_package(package)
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
