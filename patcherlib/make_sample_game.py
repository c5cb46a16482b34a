"""Writes a small sample game twice: OUT/old, as players have it, and OUT/new, as the sample
patch should leave it. Loose files in nested folders, two zip archives with folders,
mixed-case names, stored and deflated entries; the patch adds, replaces and removes entries,
adds and changes loose files and retires one. The same bytes every time.

usage: python3 -m patcherlib.make_sample_game OUT
"""
import os
import shutil
import sys
import zipfile

DATE = (2024, 5, 17, 12, 30, 0)


def write(root, name, content):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)


def archive(root, name, entries):
    """entries: (name, content, method) in order; a name ending in / is a folder."""
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with zipfile.ZipFile(path, "w") as z:
        for entry, content, method in entries:
            info = zipfile.ZipInfo(entry, DATE)
            info.compress_type = method
            info.external_attr = (0o40755 if entry.endswith("/") else 0o100644) << 16
            z.writestr(info, content, compresslevel=9 if method else None)


def texture(seed, size):
    return bytes((seed * 31 + i * 7 + (i >> 5)) % 251 for i in range(size))


STORED, DEFLATED = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED

TEXTURES_OLD = [
    ("Textures/", b"", STORED),
    ("Textures/Grass.TGA", texture(1, 20000), DEFLATED),
    ("Textures/Stone.tga", texture(2, 15000), DEFLATED),
    ("Textures/Old.tga", texture(3, 5000), STORED),
    ("README.txt", b"Texture pack, first edition.\r\n", STORED),
]
TEXTURES_NEW = [
    ("Textures/", b"", STORED),
    ("Textures/Grass.TGA", texture(11, 20000), DEFLATED),
    ("Textures/Stone.tga", texture(2, 15000), DEFLATED),
    ("Textures/New/", b"", STORED),
    ("Textures/New/Sky.tga", texture(4, 12000), DEFLATED),
    ("README.txt", b"Texture pack, first edition.\r\n", STORED),
]
SOUNDS_OLD = [
    ("sounds/step.wav", b"RIFF" + texture(5, 8000), DEFLATED),
    ("sounds/door.wav", b"RIFF" + texture(6, 6000), STORED),
]
SOUNDS_NEW = [
    ("sounds/step.wav", b"RIFF" + texture(5, 8000), DEFLATED),
    ("sounds/door.wav", b"RIFF" + texture(16, 6500), STORED),
]


def make(out):
    old, new = os.path.join(out, "old"), os.path.join(out, "new")
    shutil.rmtree(out, ignore_errors=True)
    for root in (old, new):
        write(root, "qh.exe", b"MZ" + texture(7, 4000))
        write(root, "data/readme.txt", b"Quillhaven\r\n")
    write(old, "curver.txt", b"1\r\n")
    write(old, "data/game.ini", b"[game]\r\nspeed=1\r\n")
    write(new, "data/game.ini", b"[game]\r\nspeed=2\r\nweather=on\r\n")
    write(new, "data/maps/north/harbour.map", texture(8, 30000))
    write(old, "data/intro.bik", texture(9, 3000))
    archive(old, "data/textures.zip", TEXTURES_OLD)
    archive(new, "data/textures.zip", TEXTURES_NEW)
    archive(old, "data/sounds.zip", SOUNDS_OLD)
    archive(new, "data/sounds.zip", SOUNDS_NEW)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    make(sys.argv[1])
