#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets, one folder each, from readable recipes:
valid inputs of every kind the engine reads, with the features each reader must handle, so
that the fuzzer starts from inputs that reach deep.

usage: make_seeds.py OUT_DIR MESSAGES.txt STUB.exe (the installer stub, where it was built)
"""
import io
import os
import shutil
import sys
import zipfile

from patcherlib import lzma_package, make_message_resource

DIGEST_SIZE = 20


def containers():
    """Packages without their trailer: the package target seals each input itself."""
    lp = lzma_package
    payloads = {
        "empty": lp.payload(1),
        "loose": lp.payload(3, loose_files=[("readme.txt", b"hello\r\n"),
                                            ("data\\maps\\a.map", bytes(range(256)) * 4),
                                            ("empty.bin", b"")]),
        "archives": lp.payload(4, archives=[("data.zip", [("new.txt", b"new"), ("dir/b.bin", b"\0" * 64)],
                                             ["gone.txt", "old/"]),
                                            ("sounds.zip", [], ["x.wav"])]),
        "deletions": lp.payload(5, deletions=["old.dll", "data\\old.pak"]),
        "everything": lp.payload(-2 & 0xFFFFFFFF, loose_files=[("\u0444\u0430\u0439\u043b.txt", b"cp1251")],
                                 archives=[("data.zip", [("a", b"a" * 300)], ["b"])],
                                 deletions=["c"], trailing=b"left over"),
    }
    for name, data in payloads.items():
        yield name, lp.package(data, dict_size=1 << 16)[:-DIGEST_SIZE]
    # The x86 filter flag over a payload with call and jump opcodes in it.
    filtered = bytearray(lp.package(lp.payload(6, loose_files=[("code.exe", b"\xe8\0\0\0\0\xe9\x10\0\0\0" * 20)]),
                                    dict_size=1 << 16)[:-DIGEST_SIZE])
    filtered[0] = 1
    yield "x86", bytes(filtered)


def message_tables(messages_txt):
    with open(messages_txt, encoding="utf-8") as f:
        shipped = make_message_resource.resource_bytes(f.read())
    yield "shipped", shipped
    yield "empty", b""
    yield "mark-only", b"\xff\xfe"
    yield "odd-byte", b"\xff\xfe" + "a\r\nb".encode("utf-16-le") + b"\x41"
    yield "cr-last", b"\xff\xfe" + "a\r".encode("utf-16-le")
    yield "thirteen-lines", b"\xff\xfe" + "\r\n".join(str(i) for i in range(13)).encode("utf-16-le")


def stamps():
    texts = {
        "plain": b"5\r\n",
        "online": b"12\r\nonline",
        "other-edition": b"7 steam\n",
        "lowest": b"  -2147483648\tonline  ",
        "too-large": b"2147483648\r\n",
        "signed": b"+3\x0bonline\x0c",
        "empty": b"",
        "no-number": b"online 5",
    }
    yield from texts.items()


def zip_bytes(entries, comment=b"", zip64=False):
    """entries: (name or ZipInfo, content, compression)."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        archive.comment = comment
        for name, content, compression in entries:
            info = name if isinstance(name, zipfile.ZipInfo) else zipfile.ZipInfo(name, (2020, 5, 17, 12, 30, 0))
            info.compress_type = compression
            with archive.open(info, "w", force_zip64=zip64) as entry:
                entry.write(content)
    return out.getvalue()


def archives():
    stored, deflated = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
    text = b"the quick brown fox jumps over the lazy dog\n" * 8
    folder = zipfile.ZipInfo("maps/", (2020, 1, 1, 0, 0, 0))
    folder.external_attr = 0x10
    encrypted = zipfile.ZipInfo("secret.bin", (2020, 1, 1, 0, 0, 0))
    encrypted.flag_bits |= 1
    cyrillic = zipfile.ZipInfo("\u0424\u0430\u0439\u043b.TXT".encode("cp1251").decode("cp437"), (2021, 2, 3, 4, 5, 6))
    yield "empty", zip_bytes([])
    yield "empty-with-comment", zip_bytes([], comment=b"nothing here")
    yield "stored", zip_bytes([("a.txt", b"alpha", stored), ("B.TXT", text, stored)])
    yield "deflated", zip_bytes([("Data/Level1.dat", text, deflated), ("gone.txt", b"old", deflated),
                                 ("NEW.TXT", b"replaced", deflated), (folder, b"", stored)],
                                comment=b"game data")
    yield "zip64", zip_bytes([("big.bin", text, deflated), ("small", b"s", stored)], zip64=True)
    yield "cp1251", zip_bytes([(cyrillic, b"name in Windows-1251", deflated)])
    yield "encrypted-flag", zip_bytes([(encrypted, b"not really encrypted", stored)])
    yield "bzip2", zip_bytes([("packed.bz2", text, zipfile.ZIP_BZIP2)])
    yield "lzma", zip_bytes([("packed.lzma", text, zipfile.ZIP_LZMA)])


def stubs(stub_exe):
    """The installer stub, whole and cut after its headers; nothing where it was not built."""
    if not os.path.exists(stub_exe):
        return
    with open(stub_exe, "rb") as f:
        stub = f.read()
    yield "stub", stub
    yield "headers", stub[:4096]


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    out, messages_txt, stub_exe = sys.argv[1:]
    corpora = {
        "package": containers(),
        "message_table": message_tables(messages_txt),
        "stamp": stamps(),
        "archive_rebuild": archives(),
        "pe_image": stubs(stub_exe),
    }
    for target, seeds in corpora.items():
        folder = os.path.join(out, target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in seeds:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
