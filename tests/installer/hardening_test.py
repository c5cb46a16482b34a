#!/usr/bin/env python3
"""Reads the built Windows programs back with pefile and checks the hardening that each one
promises: loaded at any address (with the base relocations that it takes), data never
executed, aware of terminal servers, stack protection linked in without the system's
cryptography provider, and a manifest that asks for its rights and names the Windows versions
it was made for. The installer's sections start on pages of its file, so that its package is
mapped, not copied, when it starts. Runs on any build (no Windows needed).

usage: hardening_test.py PATCHER.exe PATCHER-STUB.exe PATCHKIT.exe
"""
import os
import sys
import unittest
import xml.etree.ElementTree as ElementTree

import pefile

IMAGES = {}
RT_MANIFEST, CREATEPROCESS_MANIFEST = 24, 1
# What each program asks for: the installer writes into the game's folder, patchkit runs as
# its user.
EXECUTION_LEVELS = {
    "patcher.exe": "requireAdministrator",
    "patcher-stub.exe": "requireAdministrator",
    "patchkit.exe": "asInvoker",
}
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # Windows 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # Windows 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # Windows 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # Windows 10 and 11
}
DLL_CHARACTERISTICS = ["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE",
                       "IMAGE_DLLCHARACTERISTICS_NX_COMPAT",
                       "IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE"]
# The end of a failed stack check: `mov ecx, 2; int 0x29`, the system's fast fail for a broken
# security cookie. The images carry no symbols, and unused code is left out of them, so this is
# there only where compiled code checks its stack.
STACK_CHECK_FAILURE = b"\xb9\x02\x00\x00\x00\xcd\x29"
# The system's cryptography provider, whose DLLs a program that imports it loads by name before
# its first line runs, before it can restrict the DLL search.
CRYPTOGRAPHY_IMPORTS = {b"CryptAcquireContextA", b"CryptAcquireContextW", b"CryptGenRandom",
                        b"SystemFunction036", b"BCryptGenRandom"}
ASSEMBLY = "{urn:schemas-microsoft-com:asm.v1}"
SECURITY = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"


def manifest(pe):
    """The manifest that Windows reads when it starts the program: RT_MANIFEST 1, whatever its
    language; None when there is none."""
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return None
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != RT_MANIFEST:
            continue
        for name in kind.directory.entries:
            if name.id == CREATEPROCESS_MANIFEST:
                entry = name.directory.entries[0].data.struct
                return pe.get_data(entry.OffsetToData, entry.Size)
    return None


class Hardening(unittest.TestCase):
    def test_characteristics(self):
        for name, (_, pe) in IMAGES.items():
            for flag in DLL_CHARACTERISTICS:
                with self.subTest(image=name, flag=flag):
                    self.assertTrue(getattr(pe.OPTIONAL_HEADER, flag))

    def test_base_relocations_kept(self):
        # ASLR moves an image only when it can fix the image up: without its base relocations
        # the loader would place it at its preferred base every time.
        for name, (_, pe) in IMAGES.items():
            with self.subTest(image=name):
                directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[
                    pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
                self.assertNotEqual((directory.VirtualAddress, directory.Size), (0, 0))
                self.assertFalse(pe.FILE_HEADER.IMAGE_FILE_RELOCS_STRIPPED)
                self.assertIn(b".reloc", [s.Name.rstrip(b"\0") for s in pe.sections])

    def test_stack_protection_linked(self):
        for name, (data, _) in IMAGES.items():
            with self.subTest(image=name):
                self.assertIn(STACK_CHECK_FAILURE, data)

    def test_no_cryptography_provider_at_start(self):
        for name, (_, pe) in IMAGES.items():
            with self.subTest(image=name):
                imported = {i.name for d in pe.DIRECTORY_ENTRY_IMPORT for i in d.imports}
                self.assertFalse(imported & CRYPTOGRAPHY_IMPORTS)

    def test_installer_sections_start_on_pages(self):
        for name in ("patcher.exe", "patcher-stub.exe"):
            for section in IMAGES[name][1].sections:
                with self.subTest(image=name, section=section.Name.rstrip(b"\0")):
                    self.assertEqual(section.PointerToRawData % 4096, 0)

    def test_manifest(self):
        for name, (_, pe) in IMAGES.items():
            with self.subTest(image=name):
                text = manifest(pe)
                self.assertIsNotNone(text, "no manifest")
                root = ElementTree.fromstring(text)
                self.assertEqual(root.tag, ASSEMBLY + "assembly")
                levels = root.findall(f".//{SECURITY}requestedExecutionLevel")
                self.assertEqual([(e.get("level"), e.get("uiAccess")) for e in levels],
                                 [(EXECUTION_LEVELS[name], "false")])
                supported = root.findall(f"./{COMPATIBILITY}compatibility/"
                                         f"{COMPATIBILITY}application/{COMPATIBILITY}supportedOS")
                self.assertEqual(sorted(e.get("Id") for e in supported), sorted(SUPPORTED_OS))


if __name__ == "__main__":
    for path in sys.argv[1:4]:
        with open(path, "rb") as f:
            data = f.read()
        IMAGES[os.path.basename(path)] = (data, pefile.PE(data=data))
    assert sorted(IMAGES) == sorted(EXECUTION_LEVELS), f"expected {sorted(EXECUTION_LEVELS)}"
    unittest.main(argv=sys.argv[:1])
