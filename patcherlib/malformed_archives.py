"""Hand-built old archives, damaged or unusual, for the rebuild's bad-input test.

Each case is one row of CASES: a name, one line saying what it tries, the archive's bytes,
what the archive means to hold (entry name and content, in central-directory order), and the
outcome expected of `patchkit apply` with a record that adds ADDED and removes REMOVED: REBUILT,
or UNKNOWN or TEMP_WRITE for a refusal with that failure. The bytes are written field by field
with struct, so every header says exactly what the row wants it to say.
"""
import dataclasses
import struct
import zlib

REBUILT = "rebuilt"
UNKNOWN = "Неизвестная ошибка"
TEMP_WRITE = ("Ошибка записи во временный файл. Возможно не хватает места на диске, на котором "
              "расположена папка с игрой.")

ADDED = ("new.txt", b"added by the patch\n" * 20)
REMOVED = "old/removed.txt"

MARKER32 = 0xFFFFFFFF
LOCAL = struct.Struct("<IHHHHHIIIHH")
CENTRAL = struct.Struct("<IHHHHHHIIIHHHHHII")
END = struct.Struct("<IHHHHIIH")
ZIP64_END = struct.Struct("<IQHHIIQQQQ")
ZIP64_LOCATOR = struct.Struct("<IIQI")


@dataclasses.dataclass
class Entry:
    """One entry; `local` and `central` override header fields by name, `stored` the stored
    bytes, `shares` makes the central header point at the local header of an earlier entry."""
    name: bytes
    content: bytes
    method: int = 8
    flag: int = 0
    local_extra: bytes = b""
    central_extra: bytes = b""
    comment: bytes = b""
    zip64: bool = False  # sizes in a zip64 extra field, 0xFFFFFFFF in the headers
    stored: bytes = None
    after: bytes = b""  # written after the stored bytes, e.g. a data descriptor
    shares: int = None
    local: dict = dataclasses.field(default_factory=dict)
    central: dict = dataclasses.field(default_factory=dict)


def deflate(content):
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    return compressor.compress(content) + compressor.flush()


def stored_bytes(entry):
    if entry.stored is not None:
        return entry.stored
    return deflate(entry.content) if entry.method == 8 else entry.content


def archive(entries, before=b"", sfx=False, comment=b"", end=None, zip64=False):
    """The archive: `before` bytes, local headers with data, central directory, end records.
    Offsets count from the end of `before` unless `sfx` makes them count from the file's start.
    `end` overrides fields of the end record."""
    out = bytearray(before)
    base = 0 if sfx else len(before)
    offsets, directory = [], bytearray()
    for entry in entries:
        stored = stored_bytes(entry)
        crc, csize, usize = zlib.crc32(entry.content), len(stored), len(entry.content)
        size_fields = (MARKER32, MARKER32) if entry.zip64 else (csize, usize)
        local_extra, central_extra = entry.local_extra, entry.central_extra
        if entry.zip64:
            local_extra = struct.pack("<HHQQ", 1, 16, usize, csize) + local_extra
            central_extra = struct.pack("<HHQQ", 1, 16, usize, csize) + central_extra
        fields = dict(flag=entry.flag, method=entry.method, time=0x6B2E, date=0x5A8C, crc=crc,
                      csize=size_fields[0], usize=size_fields[1], name=entry.name)
        if entry.shares is None:
            offsets.append(len(out) - base)
            f = {**fields, "extra": local_extra, **entry.local}
            out += LOCAL.pack(0x04034B50, 45 if entry.zip64 else 20, f["flag"], f["method"],
                              f["time"], f["date"], f["crc"], f["csize"], f["usize"],
                              len(f["name"]), len(f["extra"]))
            out += f["name"] + f["extra"] + stored + entry.after
        else:
            offsets.append(offsets[entry.shares])
        f = {**fields, "extra": central_extra, "offset": offsets[-1], **entry.central}
        directory += CENTRAL.pack(0x02014B50, 20, 45 if entry.zip64 else 20, f["flag"],
                                  f["method"], f["time"], f["date"], f["crc"], f["csize"],
                                  f["usize"], len(f["name"]), len(f["extra"]),
                                  len(entry.comment), 0, 0, 0, f["offset"])
        directory += f["name"] + f["extra"] + entry.comment
    directory_offset = len(out) - base
    out += directory
    f = dict(count=len(entries), size=len(directory), offset=directory_offset, clen=len(comment))
    if zip64:
        record_offset = len(out) - base
        out += ZIP64_END.pack(0x06064B50, 44, 45, 45, 0, 0, f["count"], f["count"], f["size"],
                              f["offset"])
        out += ZIP64_LOCATOR.pack(0x07064B50, 0, record_offset, 1)
        f.update(count=0xFFFF, size=MARKER32, offset=MARKER32)
    f.update(end or {})
    out += END.pack(0x06054B50, 0, 0, f.get("disk_count", f["count"]), f["count"], f["size"],
                    f["offset"], f["clen"]) + comment
    return bytes(out)


def holding(entries):
    return [(e.name.decode("cp437"), e.content) for e in entries]


def base_entries():
    """What a game archive holds: a stored text, a deflated map, and the entry the record
    removes."""
    return [Entry(b"Readme.TXT", b"old readme\r\n", method=0),
            Entry(b"Data/Map.DAT", bytes(range(256)) * 8 + b"map " * 300),
            Entry(REMOVED.encode(), b"retired", method=0)]


def with_entry(index, **changes):
    entries = base_entries()
    entries[index] = dataclasses.replace(entries[index], **changes)
    return entries


def directory_offset(data):
    return data.index(b"PK\x01\x02")


def fake_zip64_locator(pointing_at_record):
    """Entry data that holds a zip64 locator; when `pointing_at_record`, it points at a zip64
    end record in the same data, after a directory there that lists only the first entry.
    A reader that trusts it loses the other entries."""
    entries = base_entries()
    data_at = len(archive(entries[:2])) - len(archive([])) - (CENTRAL.size * 2 + len(
        entries[0].name) + len(entries[1].name)) + LOCAL.size + len(REMOVED)
    first = archive(entries[:1])
    fake_directory = first[directory_offset(first):-END.size]
    record_at = data_at + len(fake_directory)
    record = ZIP64_END.pack(0x06064B50, 44, 45, 45, 0, 0, 1, 1, len(fake_directory), data_at)
    locator = ZIP64_LOCATOR.pack(0x07064B50, 0, record_at if pointing_at_record else 12345, 1)
    entries[2] = Entry(REMOVED.encode(), fake_directory + record + locator + b"tail",
                       method=0)
    entries.append(Entry(b"Last.txt", b"after the locator", method=0))
    return entries


def overlapping(copies):
    """`copies` central headers sharing one local header and its 1 MiB of stored data."""
    entries = [Entry(b"a.bin", bytes(1 << 20), method=0)]
    entries += [Entry(b"a.bin", bytes(1 << 20), method=0, shares=0) for _ in range(copies - 1)]
    return entries


def cases():
    rows = []

    def case(name, reason, data, holds, outcome):
        rows.append((name, reason, data, holds, outcome))

    base = base_entries()
    plain = archive(base)
    case("well formed", "the baseline every other row damages", plain, holding(base), REBUILT)
    case("not a zip", "a text file under an archive's name", b"just some text\n" * 50, [],
         UNKNOWN)
    case("empty file", "zero bytes", b"", [], UNKNOWN)
    case("zero entries", "an end record alone, with a comment", archive([], comment=b"c" * 5),
         [], REBUILT)
    case("zero entries after junk", "an empty archive behind 100 bytes of junk",
         archive([], before=b"J" * 100), [], REBUILT)
    case("truncated central directory", "the file ends inside the central directory",
         plain[:directory_offset(plain) + 60], [], UNKNOWN)
    case("directory shorter than its size", "the end record's directory size runs past the "
         "end record", archive(base, end={"size": len(plain) - directory_offset(plain) + 40}),
         [], UNKNOWN)
    case("directory cut to two entries", "the end record counts three entries where the "
         "directory holds two", archive(base[:2], end={"count": 3}), [], UNKNOWN)
    case("count short of the directory", "the end record counts two entries where the "
         "directory holds three, so a reader that trusts the count drops the third",
         archive(base, end={"count": 2, "disk_count": 2}), [], UNKNOWN)
    case("disk counts disagree", "entries on this disk and in all differ",
         archive(base, end={"disk_count": 2}), [], UNKNOWN)
    case("directory offset too high", "the directory offset points 10 bytes past it",
         archive(base, end={"offset": directory_offset(plain) + 10}), [], UNKNOWN)
    case("directory offset too low", "the directory offset points 10 bytes before it, so "
         "every local header seems 10 bytes later", archive(base, end={
             "offset": directory_offset(plain) - 10}), [], UNKNOWN)
    case("junk before the archive", "a stub before an archive whose offsets ignore it",
         archive(base, before=b"MZ" + bytes(998)), holding(base), REBUILT)
    case("self-extractor", "a stub before an archive whose offsets count it",
         archive(base, before=b"MZ" + bytes(998), sfx=True), holding(base), REBUILT)
    case("local name differs", "the local header names the entry otherwise, same length",
         archive(with_entry(1, local={"name": b"Data/Map.BAK"})), holding(base), REBUILT)
    case("local name length differs", "the local header's name is one byte longer",
         archive(with_entry(1, local={"name": b"Data/Map.DATX"})), [], UNKNOWN)
    case("local method differs", "stored in the local header, deflated in the central one",
         archive(with_entry(1, local={"method": 0})), [], UNKNOWN)
    case("local stored size differs", "the local header's compressed size is one more",
         archive(with_entry(1, local={"csize": len(stored_bytes(base[1])) + 1})), [], UNKNOWN)
    case("local size differs", "the local header's uncompressed size is one less",
         archive(with_entry(1, local={"usize": len(base[1].content) - 1})), [], UNKNOWN)
    case("local crc differs", "the local header's CRC has one bit flipped",
         archive(with_entry(1, local={"crc": zlib.crc32(base[1].content) ^ 1})), [], UNKNOWN)
    case("stored size past the end", "the compressed size in both headers runs 1 GiB past "
         "the end of the file", archive(with_entry(1, local={"csize": 1 << 30},
                                                   central={"csize": 1 << 30})), [], UNKNOWN)
    case("zip64 stored size past the end", "a zip64 field claims 2^62 stored bytes",
         archive(with_entry(1, zip64=True, central={
             "extra": struct.pack("<HHQQ", 1, 16, 1 << 62, 1 << 62)})), [], UNKNOWN)
    case("stored entry with two sizes", "method 0 with a compressed size larger than the size",
         archive(with_entry(0, stored=base[0].content + b"junk")), [], UNKNOWN)
    case("overlapping entries", "two central headers share one local header",
         archive(base + [Entry(b"Readme.TXT", base[0].content, method=0, shares=0)]),
         holding(base) + [("Readme.TXT", base[0].content)], REBUILT)
    case("overlapping entries, amplified", "200 central headers share 1 MiB of stored data: "
         "a copy of each would write 200 MiB", archive(overlapping(200)), [], UNKNOWN)
    case("duplicate names", "two entries whose names differ only in case, neither listed",
         archive(base + [Entry(b"README.txt", b"second readme", method=0)]),
         holding(base) + [("README.txt", b"second readme")], REBUILT)
    case("duplicate of the removed name", "the removed entry twice: both go",
         archive(base + [Entry(b"OLD/Removed.txt", b"again", method=0)]), holding(base),
         REBUILT)
    case("fake zip64 locator", "entry data holding a zip64 locator and end record that name a "
         "directory of one entry: minizip would follow them", archive(fake_zip64_locator(True)),
         [], UNKNOWN)
    case("fake zip64 locator, no record", "entry data ending in a zip64 locator that points "
         "at no zip64 end record", archive(fake_zip64_locator(False)),
         holding(fake_zip64_locator(False)), REBUILT)
    zip64_entries = [dataclasses.replace(e, zip64=True) for e in base]
    case("zip64", "zip64 end records and every size in a zip64 field",
         archive(zip64_entries, zip64=True), holding(base), REBUILT)
    case("zip64 end records only", "zip64 end records over entries with 32-bit sizes",
         archive(base, zip64=True), holding(base), REBUILT)
    case("encrypted entry", "flag bit 0 on an entry that is copied",
         archive(with_entry(1, flag=1, stored=bytes(12) + stored_bytes(base[1]))), [],
         UNKNOWN)
    case("encrypted entry removed", "flag bit 0 on the entry that the record removes",
         archive(with_entry(2, flag=1, stored=bytes(12) + base[2].content)), holding(base),
         REBUILT)
    case("unknown method", "method 14 (LZMA) on an entry that is copied",
         archive(with_entry(0, method=14)), [], TEMP_WRITE)
    case("unknown method removed", "method 14 on the entry that the record removes",
         archive(with_entry(2, method=14)), holding(base), REBUILT)
    crc, stored = zlib.crc32(base[1].content), stored_bytes(base[1])
    descriptor = struct.pack("<IIII", 0x08074B50, crc, len(stored), len(base[1].content))
    case("data descriptor", "flag bit 3, zeros in the local header, a signed descriptor after "
         "the data", archive(with_entry(1, flag=8, after=descriptor,
                                        local={"crc": 0, "csize": 0, "usize": 0})),
         holding(base), REBUILT)
    case("data descriptor unsigned", "flag bit 3 with a descriptor that has no signature",
         archive(with_entry(1, flag=8, after=descriptor[4:],
                            local={"crc": 0, "csize": 0, "usize": 0})), holding(base),
         REBUILT)
    case("odd extras and comments", "extra fields of 5 and 3 bytes, an entry comment of 7 "
         "and an archive comment of 13",
         archive(with_entry(1, local_extra=b"\x99\x99\x01\x00Z", central_extra=b"abc",
                            comment=b"comment"), comment=b"archive notes"), holding(base),
         REBUILT)
    case("extra field past its end", "an extra field that claims 100 bytes of 5",
         archive(with_entry(1, central_extra=b"\x55\x54\x64\x00\x01")), [], UNKNOWN)
    long_name = b"Deep/" + b"N" * 291 + b".txt"
    case("name of 300 bytes", "a name longer than the 257-byte buffer minizip is often given",
         archive(base + [Entry(long_name, b"long", method=0)]),
         holding(base) + [(long_name.decode(), b"long")], REBUILT)
    case("zero byte in a name", "a name with a NUL inside would be cut short when reused",
         archive(with_entry(0, name=b"Read\0me.TXT")), [], UNKNOWN)
    case("end record count 65535", "the count minizip takes for an overflowed one, over three "
         "entries", archive(base, end={"count": 0xFFFF}), [], UNKNOWN)
    return rows


CASES = cases()
