#!/usr/bin/env python3
"""Reads the resources back out of a built patcher.exe, byte by byte, and checks them against
what the installer promises: the progress dialog's template, the icon group, the manifest, the
message table and the package it carries; and the header's large-address-aware flag. Runs on
any build (no Windows needed).

usage: resources_test.py PATCHER.exe PACKAGE MESSAGES.bin
"""
import struct
import sys
import unittest

PATCHER = PACKAGE = MESSAGES = None
RT_ICON, RT_DIALOG, RT_GROUP_ICON, RT_MANIFEST = 3, 5, 14, 24
RUSSIAN, NEUTRAL = 1049, 0


class PortableExecutable:
    """The resource tree of a PE image, {(type, name): {language: bytes}}, and the flags of its
    file header."""

    def __init__(self, image):
        self.image = image
        pe = struct.unpack_from("<I", image, 0x3C)[0]
        assert image[pe:pe + 4] == b"PE\0\0", "not a PE image"
        self.characteristics = struct.unpack_from("<H", image, pe + 22)[0]
        sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", image, optional)[0]
        directories = optional + {0x10B: 96, 0x20B: 112}[magic]
        self.root = struct.unpack_from("<I", image, directories + 2 * 8)[0]
        self.sections = [struct.unpack_from("<8xIIII", image, optional + optional_size + 40 * i)
                         for i in range(sections)]
        self.resources = {}
        for type_key, type_dir in self._entries(0):
            for name_key, name_dir in self._entries(type_dir):
                for language, data_entry in self._entries(name_dir):
                    rva, size = struct.unpack_from("<II", image, self._offset(self.root + data_entry))
                    data = image[self._offset(rva):self._offset(rva) + size]
                    self.resources.setdefault((type_key, name_key), {})[language] = data

    def _offset(self, rva):
        for virtual_size, address, raw_size, raw in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw + rva - address
        raise ValueError(f"RVA {rva:#x} lies in no section")

    def _entries(self, directory):
        at = self._offset(self.root + directory)
        named, numbered = struct.unpack_from("<12xHH", self.image, at)
        for i in range(named + numbered):
            key, target = struct.unpack_from("<II", self.image, at + 16 + 8 * i)
            if key & 0x80000000:
                name = self._offset(self.root + (key & 0x7FFFFFFF))
                length = struct.unpack_from("<H", self.image, name)[0]
                key = self.image[name + 2:name + 2 + 2 * length].decode("utf-16-le")
            yield key, target & 0x7FFFFFFF


class Reader:
    """Reads a resource's little-endian fields in order."""

    def __init__(self, data):
        self.data, self.at = data, 0

    def read(self, layout):
        values = struct.unpack_from("<" + layout, self.data, self.at)
        self.at += struct.calcsize("<" + layout)
        return values if len(values) > 1 else values[0]

    def text(self):
        end = self.at
        while self.data[end:end + 2] != b"\0\0":
            end += 2
        value = self.data[self.at:end].decode("utf-16-le")
        self.at = end + 2
        return value

    def text_or_ordinal(self):
        if self.data[self.at:self.at + 2] == b"\xff\xff":
            return ("ordinal", self.read("2xH"))
        return self.text()

    def align(self, boundary):
        self.at = (self.at + boundary - 1) // boundary * boundary


class Resources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(PATCHER, "rb") as f:
            cls.image = PortableExecutable(f.read())
        cls.resources = cls.image.resources

    def only(self, key, language):
        self.assertIn(key, self.resources)
        self.assertEqual(list(self.resources[key]), [language], key)
        return self.resources[key][language]

    def test_progress_dialog_template(self):
        r = Reader(self.only((RT_DIALOG, 101), RUSSIAN))
        self.assertEqual(r.read("HH"), (1, 0xFFFF))  # DIALOGEX
        help_id, ex_style, style = r.read("III")
        self.assertEqual((help_id, ex_style, style), (0, 0x00020000, 0x800008CC))
        self.assertEqual(r.read("H"), 2)
        self.assertEqual(r.read("hhhh"), (0, 0, 155, 51))
        self.assertEqual((r.text_or_ordinal(), r.text_or_ordinal(), r.text()), ("", "", ""))
        self.assertEqual(r.read("HHBB"), (8, 400, 0, 1))
        self.assertEqual(r.text(), "MS Shell Dlg")
        controls = []
        for _ in range(2):
            r.align(4)
            help_id, ex_style, style = r.read("III")
            position = r.read("hhhh")
            control_id = r.read("I")
            control_class, title = r.text_or_ordinal(), r.text_or_ordinal()
            self.assertEqual(r.read("H"), 0)  # no creation data
            controls.append((control_id, control_class, style, ex_style, position, title))
        self.assertEqual(r.at, len(r.data))
        WS_CHILD, WS_VISIBLE, WS_TABSTOP = 0x40000000, 0x10000000, 0x00010000
        BS_PUSHBUTTON, ES_CENTER, ES_MULTILINE, ES_READONLY = 0, 0x1, 0x4, 0x800
        self.assertEqual(controls, [
            (2, ("ordinal", 0x80), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0,
             (53, 30, 50, 14), ""),
            (1005, ("ordinal", 0x81),
             WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_READONLY | ES_MULTILINE | ES_CENTER, 0,
             (7, 7, 141, 21), ""),
        ])

    def test_icon_group_of_four_32_bit_images(self):
        r = Reader(self.only((RT_GROUP_ICON, 102), RUSSIAN))
        self.assertEqual(r.read("HHH"), (0, 1, 4))
        sizes = []
        for _ in range(4):
            width, height, colours, _, planes, bits, length, image_id = r.read("BBBBHHIH")
            self.assertEqual((width, colours, planes, bits), (height, 0, 1, 32))
            image = self.only((RT_ICON, image_id), RUSSIAN)
            self.assertEqual(len(image), length)
            header_size, image_width, image_height, _, image_bits = struct.unpack_from(
                "<IiiHH", image)
            self.assertEqual((header_size, image_width, image_height, image_bits),
                             (40, width, 2 * width, 32))  # colour and mask, stacked
            sizes.append(width)
        self.assertEqual(sorted(sizes), [16, 24, 32, 48])

    def test_manifest_asks_for_administrator(self):
        manifest = self.only((RT_MANIFEST, 1), NEUTRAL).decode("utf-8")
        self.assertIn('level="requireAdministrator"', manifest)
        self.assertIn('uiAccess="false"', manifest)

    def test_message_table_and_package(self):
        with open(MESSAGES, "rb") as f:
            messages = f.read()
        with open(PACKAGE, "rb") as f:
            package = f.read()
        self.assertEqual(len(messages), 1042)
        self.assertEqual(self.only(("LOCAL", 103), RUSSIAN), messages)
        self.assertEqual(self.only(("PATCHDATA", 101), NEUTRAL), package)

    def test_large_address_aware(self):
        # On 64-bit Windows a 32-bit process then has 4 GiB of address space, not 2: room for
        # the package and its payload, held whole in memory.
        IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x0020
        self.assertTrue(self.image.characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE)

    def test_nothing_else(self):
        self.assertEqual(
            sorted(map(str, self.resources)),
            sorted(map(str, [(RT_DIALOG, 101), (RT_GROUP_ICON, 102), (RT_MANIFEST, 1),
                             ("LOCAL", 103), ("PATCHDATA", 101)]
                   + [(RT_ICON, i) for i in range(1, 5)])))


if __name__ == "__main__":
    PATCHER, PACKAGE, MESSAGES = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1])
