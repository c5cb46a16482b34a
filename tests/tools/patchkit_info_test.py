#!/usr/bin/env python3
"""End-to-end tests of `patchkit info`, on packages whose streams Python's lzma module made.

usage: patchkit_info_test.py PATCHKIT | patchkit_info_test.py EMULATOR PATCHKIT.exe --
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import unittest

from patcherlib import lzma_package, patchkit_command

PATCHKIT = None

WORKED_EXAMPLE = lzma_package.payload(
    5, loose_files=[("a.txt", b"hi")],
    archives=[("d\\p.zip", [("n.txt", b"new")], ["old.txt"])], deletions=["b.txt"])



def documented_example():
    """The bytes of the worked example in the package format's note: the leading pairs of hex
    digits of each line of the block after its marker."""
    note = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "engine",
                        "package_format.md")
    with open(note, encoding="utf-8") as f:
        block = f.read().split("<!-- worked-example -->")[1].split("```")[1]
    data = bytearray()
    for line in block.splitlines():
        for token in line.split():
            if len(token) != 2 or not all(c in "0123456789abcdef" for c in token):
                break
            data.append(int(token, 16))
    return bytes(data)


class PatchkitInfo(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def write(self, data, name="patch.pkg"):
        """Writes a package file; returns its path as patchkit is given it."""
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return PATCHKIT.path(path)

    def patchkit(self, *args):
        return subprocess.run(PATCHKIT.argv(*args), capture_output=True, encoding="utf-8")

    def info_json(self, package):
        result = self.patchkit("info", "--json", self.write(package))
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    def test_lists_the_worked_example(self):
        result = self.patchkit("info", self.write(lzma_package.package(WORKED_EXAMPLE)))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "version 5\n"
                                        "payload 56 bytes\n"
                                        "file a.txt (2 bytes)\n"
                                        "archive d\\p.zip\n"
                                        "  entry n.txt (3 bytes)\n"
                                        "  remove old.txt\n"
                                        "delete b.txt\n"
                                        "trailing 0 bytes\n")

    def test_the_format_notes_worked_example_is_what_the_writer_writes(self):
        self.assertEqual(documented_example(), WORKED_EXAMPLE)

    def test_json_of_the_worked_example(self):
        self.assertEqual(self.info_json(lzma_package.package(WORKED_EXAMPLE)), {
            "version": 5, "payload_size": 56,
            "loose_files": [{"name": "a.txt", "size": 2}],
            "archives": [{"name": "d\\p.zip", "entries": [{"name": "n.txt", "size": 3}],
                          "removals": ["old.txt"]}],
            "deletions": ["b.txt"], "trailing_bytes": 0})

    def test_foreign_stream_with_end_marker_decodes_to_the_same_bytes(self):
        # Large and varied enough that the stream uses long matches and literals alike.
        blob = hashlib.sha256(b"seed").digest() * 2000 + bytes(range(256)) * 300
        payload = lzma_package.payload(2**31 + 7, loose_files=[("big.bin", blob)])
        listing = self.info_json(lzma_package.package(payload, dict_size=1 << 16))
        self.assertEqual(listing["version"], -2**31 + 7)  # as the installer compares it
        self.assertEqual(listing["loose_files"], [{"name": "big.bin", "size": len(blob)}])
        self.assertEqual(listing["payload_size"], len(payload))

    def test_names_are_decoded_from_windows_1251(self):
        payload = lzma_package.payload(1, loose_files=[("Данные\\ёж.txt", b"")],
                                       deletions=["старый.dat"], trailing=b"xyz")
        listing = self.info_json(lzma_package.package(payload))
        self.assertEqual(listing["loose_files"], [{"name": "Данные\\ёж.txt", "size": 0}])
        self.assertEqual(listing["deletions"], ["старый.dat"])
        self.assertEqual(listing["trailing_bytes"], 3)

    def test_failures_print_the_installers_text(self):
        good = lzma_package.package(WORKED_EXAMPLE)
        damaged = bytearray(good)
        damaged[20] ^= 1
        container = bytearray(good[:-20])
        container[0] = 2  # filter flag
        bad_filter = bytes(container) + hashlib.sha1(container).digest()
        truncated = lzma_package.package(WORKED_EXAMPLE[:-1])
        cases = [
            ("damaged", bytes(damaged), "Файл поврежден! Установка невозможна.",
             "check the package: its SHA-1 digest does not match"),
            ("too short", b"\0" * 20, "Неизвестная ошибка", "read the package: shorter than its digest"),
            ("filter flag 2", bad_filter, "LZMA Decompress Error", "unpack: unknown filter 2"),
            ("payload without its last terminator", truncated, "Неизвестная ошибка",
             "read the payload: a record runs past its end from byte 55"),
        ]
        for name, package, text, detail in cases:
            with self.subTest(name):
                path = self.write(package)
                result = self.patchkit("info", path)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr, f"patchkit: {path}: {text}\n{detail}\n")

    def test_a_package_past_a_32_bit_address_space_is_unreadable(self):
        # Never judged by a part of it: the first bytes of a package of 4 GiB and more, mapped
        # alone, would be a package that looks damaged.
        if PATCHKIT.address_bits() != 32:
            self.skipTest("a program with 64-bit addresses maps it whole")
        path = os.path.join(self.folder.name, "huge.pkg")
        with open(path, "wb") as f:
            f.truncate((4 << 30) + 20)
        result = self.patchkit("info", PATCHKIT.path(path))
        self.assertEqual((result.returncode, result.stdout), (64, ""))
        self.assertEqual(result.stderr, f"patchkit: {PATCHKIT.path(path)}: too large for the "
                                        "address space of a 32-bit program\n")

    def test_command_line_errors(self):
        missing = PATCHKIT.path(os.path.join(self.folder.name, "missing.pkg"))
        result = self.patchkit("info", missing)
        self.assertEqual(result.returncode, 64)
        self.assertIn(missing, result.stderr)
        for args in [(), ("info",), ("info", "--bogus", "x"), ("frobnicate",)]:
            with self.subTest(args=args):
                self.assertEqual(self.patchkit(*args).returncode, 64)
        for args in [("--help",), ("info", "--help"), ("--version",)]:
            with self.subTest(args=args):
                result = self.patchkit(*args)
                self.assertEqual(result.returncode, 0)
                self.assertNotEqual(result.stdout, "")


if __name__ == "__main__":
    PATCHKIT = patchkit_command.from_argv(sys.argv)
    patchkit_command.run_tests(PATCHKIT)
