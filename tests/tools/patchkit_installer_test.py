#!/usr/bin/env python3
"""End-to-end tests of `patchkit installer`: the installers it writes from the installer stub
beside it (patcher-stub.exe), read back with pefile; signed and checked with osslsigncode; and
the inputs it refuses. With PATCHKIT_REFERENCE naming another patchkit in the environment (the
native one, when this is patchkit.exe), every installer written must equal the one that the
other writes from the same files, byte for byte.

usage: patchkit_installer_test.py PATCHKIT | patchkit_installer_test.py EMULATOR PATCHKIT.exe --
"""
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

import pefile

from patcherlib import lzma_package, patchkit_command

PATCHKIT = REFERENCE = None
DAMAGED = "Файл поврежден! Установка невозможна."
UNKNOWN = "Неизвестная ошибка"
PATCHDATA = ("PATCHDATA", 101, 0)
NOT_PE32 = "not a 32-bit Windows executable (PE32, i386)"
# The largest image of an installer, and how a larger one is refused.
LARGEST_IMAGE = 960 << 20
LARGEST = re.compile(r"patchkit: (?P<package>.+): (?P<size>\d+) bytes, more than the "
                     r"(?P<largest>\d+) bytes that an installer can carry \(its image must stay "
                     r"within 960 MiB to start in a 32-bit process\); split the patch into two "
                     r"releases\n")

SMALL = lzma_package.package(lzma_package.payload(3, loose_files=[("a.txt", b"hi")]))
# Larger than the room that the stub's resource section has to spare: the base relocations
# after it move.
LARGE = lzma_package.package(lzma_package.payload(4, loose_files=[
    ("noise.bin", b"".join(hashlib.sha256(bytes([i, j])).digest()
                           for i in range(40) for j in range(256)))]))


def key(entry):
    return str(entry.name) if entry.name is not None else entry.id


def resources(pe):
    """{(type, name, language): bytes} of an image that pefile read."""
    found = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name in kind.directory.entries:
            for language in name.directory.entries:
                entry = language.data.struct
                found[(key(kind), key(name), language.id)] = pe.get_data(entry.OffsetToData,
                                                                          entry.Size)
    return found


def relocations(pe):
    """The places that the base relocations fix, with their kinds."""
    return [(r.rva, r.type) for block in pe.DIRECTORY_ENTRY_BASERELOC for r in block.entries]


def imports(pe):
    return [(dll.dll, [i.name for i in dll.imports]) for dll in pe.DIRECTORY_ENTRY_IMPORT]


def edited(image, edit):
    """`image` with its headers changed by `edit`, which gets pefile's view of them."""
    pe = pefile.PE(data=image)
    edit(pe)
    return bytes(pe.write())


def clear_directory(index):
    def edit(pe):
        pe.OPTIONAL_HEADER.DATA_DIRECTORY[index].VirtualAddress = 0
        pe.OPTIONAL_HEADER.DATA_DIRECTORY[index].Size = 0
    return edit


def make_64_bit(pe):
    pe.FILE_HEADER.Machine = 0x8664
    pe.OPTIONAL_HEADER.Magic = 0x20B


class PatchkitInstaller(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        # Where patchkit looks for the stub when none is named: beside itself.
        self.stub = os.path.join(os.path.dirname(PATCHKIT.command[-1]), "patcher-stub.exe")
        with open(self.stub, "rb") as f:
            self.stub_image = f.read()

    def file(self, name, data):
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, name):
        with open(os.path.join(self.folder.name, name), "rb") as f:
            return f.read()

    def installer(self, package, output, stub=None, options=()):
        """Runs `patchkit installer` on the files that these paths name; a success is checked
        against the reference patchkit's, when there is one."""
        def run(patchkit, output, stub):
            args = [patchkit.path(package), "-o", patchkit.path(output), *options]
            if stub:
                args += ["--stub", patchkit.path(stub)]
            return subprocess.run(patchkit.argv("installer", *args), capture_output=True,
                                  encoding="utf-8")

        result = run(PATCHKIT, output, stub)
        if result.returncode == 0 and REFERENCE:
            reference = output + ".reference"
            self.assertEqual(run(REFERENCE, reference, stub or self.stub).returncode, 0)
            with open(output, "rb") as a, open(reference, "rb") as b:
                self.assertTrue(a.read() == b.read(), "unlike the reference patchkit's")
            os.remove(reference)
        return result

    def certificate(self):
        """A throwaway code-signing certificate and its key, made here."""
        cert, key = (os.path.join(self.folder.name, name) for name in ("cert.pem", "key.pem"))
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=Patch Installer test", "-addext",
                        "extendedKeyUsage=codeSigning", "-keyout", key, "-out", cert],
                       check=True, capture_output=True)
        return cert, key

    def verifies(self, image, cert):
        return subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", image],
                              capture_output=True).returncode == 0

    def test_resources_are_the_stubs_and_the_package(self):
        stub = pefile.PE(self.stub)
        # The second installer replaces the first.
        output = os.path.join(self.folder.name, "patcher.exe")
        for name, package in (("small", SMALL), ("large", LARGE)):
            with self.subTest(name):
                result = self.installer(self.file(name + ".pkg", package), output)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
                written = pefile.PE(output)
                self.assertEqual(resources(written), {**resources(stub), PATCHDATA: package})
                self.assertTrue(written.verify_checksum())
                self.assertEqual(relocations(written), relocations(stub))
                self.assertEqual(imports(written), imports(stub))
                self.assertEqual([s.Name for s in written.sections],
                                 [s.Name for s in stub.sections])
                last = written.sections[-1]
                alignment = written.OPTIONAL_HEADER.SectionAlignment
                self.assertEqual(written.OPTIONAL_HEADER.SizeOfImage,
                                 -(-(last.VirtualAddress + last.Misc_VirtualSize) // alignment)
                                 * alignment)
                self.assertEqual(os.path.getsize(output), last.PointerToRawData + last.SizeOfRawData)
                self.assertEqual(written.OPTIONAL_HEADER.DATA_DIRECTORY[4].Size, 0)

    def test_an_installer_as_the_stub_has_its_package_replaced(self):
        large = self.file("large.pkg", LARGE)
        small = self.file("small.pkg", SMALL)
        first = os.path.join(self.folder.name, "first.exe")
        self.assertEqual(self.installer(large, first).returncode, 0)
        for stub in (first, self.stub):
            with self.subTest(stub=stub):
                output = os.path.join(self.folder.name, os.path.basename(stub) + ".again")
                self.assertEqual(self.installer(small, output, stub=stub).returncode, 0)
        self.assertEqual(self.read("first.exe.again"), self.read("patcher-stub.exe.again"))

    def test_the_same_package_and_stub_give_the_same_installer(self):
        # Written in different seconds: nothing of the time goes into the image.
        package = self.file("small.pkg", SMALL)
        written = []
        for name in ("one.exe", "two.exe"):
            time.sleep(1.1)
            self.assertEqual(self.installer(package, os.path.join(self.folder.name, name))
                             .returncode, 0)
            written.append(self.read(name))
        self.assertTrue(written[0] == written[1], "the two installers differ")

    def test_a_signed_stub_loses_its_signature(self):
        cert, key = self.certificate()
        signed = os.path.join(self.folder.name, "signed-stub.exe")
        subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-h", "sha256",
                        "-in", self.stub, "-out", signed], check=True, capture_output=True)
        package = self.file("patch.pkg", SMALL)
        for stub, name in ((signed, "from-signed.exe"), (self.stub, "from-unsigned.exe")):
            self.assertEqual(self.installer(package, os.path.join(self.folder.name, name),
                                            stub=stub).returncode, 0)
        self.assertEqual(self.read("from-signed.exe"), self.read("from-unsigned.exe"))
        self.assertFalse(self.verifies(os.path.join(self.folder.name, "from-signed.exe"), cert))

    def test_signs_with_osslsigncode(self):
        if PATCHKIT.windows:
            self.skipTest("patchkit.exe leaves signing to signtool")
        cert, key = self.certificate()
        output = os.path.join(self.folder.name, "patcher.exe")
        package = self.file("patch.pkg", SMALL)
        failed = self.installer(package, output, options=["--sign-cert", cert, "--sign-key", cert])
        self.assertEqual((failed.returncode, failed.stdout), (1, ""))
        # Whatever osslsigncode says first (its versions differ), patchkit's line comes last.
        self.assertEqual(failed.stderr.splitlines()[-1],
                         "patchkit: osslsigncode could not sign the installer", failed.stderr)
        self.assertEqual(sorted(os.listdir(self.folder.name)), ["cert.pem", "key.pem", "patch.pkg"])
        result = self.installer(package, output, options=["--sign-cert", cert, "--sign-key", key])
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        self.assertTrue(self.verifies(output, cert))
        self.assertEqual(resources(pefile.PE(output)),
                         {**resources(pefile.PE(self.stub)), PATCHDATA: SMALL})
        self.assertEqual(sorted(os.listdir(self.folder.name)),
                         ["cert.pem", "key.pem", "patch.pkg", "patcher.exe"])
        # Without its signature it is the unsigned installer, byte for byte: how a publisher
        # checks a signed installer against a build of the sources.
        unsigned = os.path.join(self.folder.name, "unsigned.exe")
        self.assertEqual(self.installer(package, unsigned).returncode, 0)
        removed = os.path.join(self.folder.name, "removed.exe")
        subprocess.run(["osslsigncode", "remove-signature", "-in", output, "-out", removed],
                       check=True, capture_output=True)
        self.assertTrue(self.read("removed.exe") == self.read("unsigned.exe"),
                        "the signature taken off does not give the unsigned installer")

    def test_windows_leaves_signing_to_signtool(self):
        if not PATCHKIT.windows:
            self.skipTest("patchkit signs with osslsigncode")
        cert, key = self.certificate()
        result = self.installer(self.file("patch.pkg", SMALL),
                                os.path.join(self.folder.name, "patcher.exe"),
                                options=["--sign-cert", PATCHKIT.path(cert),
                                         "--sign-key", PATCHKIT.path(key)])
        self.assertEqual((result.returncode, result.stdout), (64, ""))
        self.assertIn("signtool sign", result.stderr)
        self.assertEqual(sorted(os.listdir(self.folder.name)), ["cert.pem", "key.pem", "patch.pkg"])

    def test_bad_inputs_write_nothing(self):
        damaged = bytearray(SMALL)
        damaged[30] ^= 1
        cases = [
            ("damaged package", bytes(damaged), self.stub_image, 1,
             "patchkit: {package}: " + DAMAGED +
             "\ncheck the package: its SHA-1 digest does not match\n"),
            ("package of 20 bytes", bytes(20), self.stub_image, 1,
             "patchkit: {package}: " + UNKNOWN + "\nread the package: shorter than its digest\n"),
            ("stub that is no executable", SMALL, b"MZ, and then text\n", 1,
             "patchkit: {stub}: " + NOT_PE32 + "\n"),
            ("64-bit stub", SMALL, edited(self.stub_image, make_64_bit), 1,
             "patchkit: {stub}: " + NOT_PE32 + "\n"),
            ("stub without resources", SMALL, edited(self.stub_image, clear_directory(2)), 1,
             "patchkit: {stub}: it has no resource section\n"),
            ("stub with a section after the resources that cannot move", SMALL,
             edited(self.stub_image, clear_directory(5)), 1,
             "patchkit: {stub}: its section .reloc follows the resources and cannot be moved: "
             "only the base relocations can\n"),
            ("stub with an overlay", SMALL, self.stub_image + b"appended", 1,
             "patchkit: {stub}: 8 bytes follow its last section (an overlay), which a rewrite "
             "could not keep\n"),
            # The system's reason follows, in the system's language.
            ("missing stub", SMALL, None, 64, "patchkit: {stub}: "),
        ]
        for name, package, stub, code, message in cases:
            with self.subTest(name):
                folder = tempfile.mkdtemp(dir=self.folder.name)
                package_path = os.path.join(folder, "patch.pkg")
                with open(package_path, "wb") as f:
                    f.write(package)
                stub_path = os.path.join(folder, "stub.exe")
                if stub is not None:
                    with open(stub_path, "wb") as f:
                        f.write(stub)
                before = sorted(os.listdir(folder))
                result = self.installer(package_path, os.path.join(folder, "patcher.exe"),
                                        stub=stub_path)
                self.assertEqual((result.returncode, result.stdout), (code, ""))
                expected = message.format(package=PATCHKIT.path(package_path),
                                          stub=PATCHKIT.path(stub_path))
                if stub is None:
                    self.assertTrue(result.stderr.startswith(expected), result.stderr)
                else:
                    self.assertEqual(result.stderr, expected)
                self.assertEqual(sorted(os.listdir(folder)), before)

    def test_a_package_past_the_largest_is_refused_before_anything_is_written(self):
        # Refused by its size, before a byte of it is read: sparse files do here.
        stub = self.file("stub.exe", self.stub_image)
        largest = None
        for size in (1 << 31, None):
            with self.subTest(size=size):
                package = os.path.join(self.folder.name, "patch.pkg")
                with open(package, "wb") as f:
                    f.truncate(size or largest + 1)
                result = self.installer(package, os.path.join(self.folder.name, "patcher.exe"),
                                        stub=stub)
                self.assertEqual((result.returncode, result.stdout), (1, ""))
                found = LARGEST.fullmatch(result.stderr)
                self.assertIsNotNone(found, result.stderr)
                self.assertEqual((found["package"], int(found["size"])),
                                 (PATCHKIT.path(package), size or largest + 1))
                largest = largest or int(found["largest"])
                self.assertEqual(int(found["largest"]), largest)
                self.assertEqual(sorted(os.listdir(self.folder.name)), ["patch.pkg", "stub.exe"])
        # The image of the largest package is as large as an installer's may be, but no larger.
        self.assertGreater(largest + len(self.stub_image), LARGEST_IMAGE - (1 << 20))
        self.assertLess(largest, LARGEST_IMAGE)

    def test_the_output_may_not_be_an_input(self):
        package = self.file("patch.pkg", SMALL)
        stub = self.file("stub.exe", self.stub_image)
        for output in (stub, package):
            with self.subTest(output=output):
                result = self.installer(package, output, stub=stub)
                self.assertEqual((result.returncode, result.stdout), (1, ""))
                self.assertEqual(result.stderr,
                                 f"patchkit: {PATCHKIT.path(output)}: the installer would replace "
                                 f"its own input {PATCHKIT.path(output)}; name another file\n")
                self.assertEqual(self.read("stub.exe"), self.stub_image)
                self.assertEqual(self.read("patch.pkg"), SMALL)
                self.assertEqual(sorted(os.listdir(self.folder.name)), ["patch.pkg", "stub.exe"])

    def test_command_line_errors(self):
        for args in [(), ("patch.pkg",), ("-o", "patcher.exe"),
                     ("patch.pkg", "-o", "patcher.exe", "--sign-cert", "cert.pem"),
                     ("patch.pkg", "-o", "patcher.exe", "--sign-key", "key.pem"),
                     ("patch.pkg", "-o", "patcher.exe", "--timestamp", "http://tsa.invalid")]:
            with self.subTest(args=args):
                result = subprocess.run(PATCHKIT.argv("installer", *args), capture_output=True,
                                        cwd=self.folder.name)
                self.assertEqual(result.returncode, 64)
                self.assertEqual(os.listdir(self.folder.name), [])


if __name__ == "__main__":
    PATCHKIT = patchkit_command.from_argv(sys.argv)
    if os.environ.get("PATCHKIT_REFERENCE"):
        REFERENCE = patchkit_command.Patchkit([os.environ["PATCHKIT_REFERENCE"]])
    patchkit_command.run_tests(PATCHKIT)
