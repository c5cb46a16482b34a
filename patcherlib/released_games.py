"""Three releases of a small game, for the cumulative package's tests: v1 and v2 as players
hold them, v3 as one package should leave either. v2 adds an archive (sounds.zip) that v1
lacks and v3 keeps as it is; v3 spells a folder and a file in other cases than v1 and v2 (data/README.TXT, the same
bytes); the archive levels.zip changes entries in both steps, adds some and drops one; each
older release has a file that the next one retired. The same bytes every time.
"""
import io
import zipfile

DATE = (2024, 5, 17, 12, 30, 0)


def zip_bytes(entries):
    """A zip archive of `entries` (name, content), deflated, in order."""
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as z:
        for name, content in entries:
            z.writestr(zipfile.ZipInfo(name, DATE), content, compress_type=zipfile.ZIP_DEFLATED)
    return data.getvalue()


RELEASES = {
    "v1": {
        "game.exe": b"MZ game, release 1",
        "Data/Readme.txt": b"Read me\r\n",
        "Data/levels.zip": zip_bytes([("Level1.map", b"level one, 1"), ("level2.map", b"two"),
                                      ("old.map", b"dropped in v2")]),
        "stale_v1.dat": b"retired by v2",
    },
    "v2": {
        "game.exe": b"MZ game, release 2",
        "Data/Readme.txt": b"Read me\r\n",
        "Data/levels.zip": zip_bytes([("Level1.map", b"level one, 2"), ("level2.map", b"two"),
                                      ("v2.map", b"added in v2")]),
        "Data/sounds.zip": zip_bytes([("a.wav", b"sound a, 2"), ("b.wav", b"sound b")]),
        "stale_v2.dat": b"retired by v3",
    },
    "v3": {
        "game.exe": b"MZ game, release 3",
        "data/README.TXT": b"Read me\r\n",
        "data/levels.zip": zip_bytes([("Level1.map", b"level one, 3"), ("level2.map", b"two"),
                                      ("v2.map", b"added in v2"), ("level3.map", b"new in v3")]),
        "data/sounds.zip": zip_bytes([("a.wav", b"sound a, 2"), ("b.wav", b"sound b")]),
    },
}
