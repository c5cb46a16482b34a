"""A minimal zip writer for the benchmark's fixtures: entries whose stored bytes the caller
has already made (stored or raw deflate), so that one compression can go into several
archives, and a reader of such bytes, so that an archive's entries can go into another
without being decompressed. No zip64: every archive stays below 4 GiB and 65,535 entries.
"""
import struct
import zipfile

STORED, DEFLATED = 0, 8
DOS_TIME, DOS_DATE = (12 << 11) | (30 << 5), ((2024 - 1980) << 9) | (5 << 5) | 17
_LIMIT = 0xFFFFFFFF


class ZipWriter:
    """Writes one archive at `path`; add() entries in order, then close()."""

    def __init__(self, path):
        self._file = open(path, "wb")
        self._central = bytearray()
        self._count = 0

    def size(self):
        """Bytes written so far (the central directory not counted)."""
        return self._file.tell()

    def add(self, name, method, crc, size, stored):
        """Appends an entry: `stored` is its content as stored with `method`; a name ending in
        "/" is a folder."""
        encoded = name.encode("ascii")
        offset = self._file.tell()
        if offset + len(stored) >= _LIMIT or self._count >= 0xFFFF:
            raise ValueError("zip_writer: the archive would need zip64")
        fields = (20, 0, method, DOS_TIME, DOS_DATE, crc, len(stored), size, len(encoded), 0)
        self._file.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, *fields) + encoded)
        self._file.write(stored)
        attributes = (0o40755 << 16 | 0x10) if name.endswith("/") else 0o100644 << 16
        self._central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 3 << 8 | 20, *fields[:-1],
                                     0, 0, 0, 0, attributes, offset) + encoded
        self._count += 1

    def close(self):
        """Writes the central directory and the end record, and closes the file."""
        start = self._file.tell()
        self._file.write(self._central)
        self._file.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, self._count, self._count,
                                     len(self._central), start, 0))
        self._file.close()


def stored_entries(path):
    """The entries of the archive at `path` in central-directory order, each as the arguments
    of ZipWriter.add: (name, method, crc, size, stored)."""
    with zipfile.ZipFile(path) as z, open(path, "rb") as f:
        for info in z.infolist():
            f.seek(info.header_offset)
            header = f.read(30)
            name_length, extra_length = struct.unpack("<HH", header[26:30])
            f.seek(name_length + extra_length, 1)
            yield (info.filename, info.compress_type, info.CRC, info.file_size,
                   f.read(info.compress_size))
