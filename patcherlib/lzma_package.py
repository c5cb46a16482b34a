"""Patch payloads and packages made with Python's own lzma module: an encoder that nobody here
wrote, used to cross-check the engine's decoder and to build packages in the tool tests.

payload() writes the payload grammar: the version, then loose files, archives and deletions,
each list closed by an empty name. package() compresses a payload as raw LZMA1 (which Python
always closes with an end marker) and wraps it in the 14-byte header and the SHA-1 trailer.
payload_pieces() and write_package() do the same for payloads too large to hold in memory.
"""
import hashlib
import itertools
import lzma
import struct


def _name(name):
    data = name.encode("cp1251") if isinstance(name, str) else bytes(name)
    return data + b"\0"


def _blob(content):
    """A content's blob as pieces: `content` is bytes, or a (size, pieces) pair."""
    if isinstance(content, tuple):
        size, pieces = content
        yield struct.pack("<I", size)
        yield from pieces
    else:
        yield struct.pack("<I", len(content)) + bytes(content)


def payload_pieces(version, loose_files=(), archives=(), deletions=()):
    """The bytes of payload(), piece by piece, as they are asked for; a content may also be a
    (size, pieces) pair whose pieces together are its `size` bytes."""
    yield struct.pack("<I", version)
    for name, content in loose_files:
        yield _name(name)
        yield from _blob(content)
    yield b"\0"
    for name, entries, removals in archives:
        yield _name(name)
        for entry, content in entries:
            yield _name(entry)
            yield from _blob(content)
        yield b"\0"
        for removal in removals:
            yield _name(removal)
        yield b"\0"
    yield b"\0"
    for name in deletions:
        yield _name(name)
    yield b"\0"


def payload(version, loose_files=(), archives=(), deletions=(), trailing=b""):
    """loose_files: (name, content) pairs; archives: (name, [(entry, content)], [removal])."""
    return b"".join(payload_pieces(version, loose_files, archives, deletions)) + trailing


_PROPERTIES = (2 * 5 + 0) * 9 + 3  # lc 3, lp 0, pb 2


def _lzma1(preset, dict_size):
    return [{"id": lzma.FILTER_LZMA1, "preset": preset, "dict_size": dict_size,
             "lc": 3, "lp": 0, "pb": 2}]


def package(data, dict_size=1 << 20):
    """A package whose stream Python's lzma made: lc 3, lp 0, pb 2, no filter."""
    stream = lzma.compress(data, format=lzma.FORMAT_RAW, filters=_lzma1(9, dict_size))
    header = bytes([0, _PROPERTIES]) + struct.pack("<IQ", dict_size, len(data))
    container = header + stream
    return container + hashlib.sha1(container).digest()


def write_package(path, pieces, dict_size=1 << 20):
    """Writes the package of the payload that `pieces()` gives, piece by piece, compressed as it
    comes (preset 0, lc 3, lp 0, pb 2, no filter), so that the payload is never held whole;
    `pieces` is called twice, first for the payload's size. Returns the payload's size."""
    size = sum(len(piece) for piece in pieces())
    compressor = lzma.LZMACompressor(format=lzma.FORMAT_RAW, filters=_lzma1(0, dict_size))
    digest = hashlib.sha1()
    with open(path, "wb") as f:
        def put(data):
            digest.update(data)
            f.write(data)
        put(bytes([0, _PROPERTIES]) + struct.pack("<IQ", dict_size, size))
        for piece in pieces():
            put(compressor.compress(piece))
        put(compressor.flush())
        f.write(digest.digest())
    return size


def write_container(path, stream_pieces, payload_size, dict_size=1 << 20):
    """Writes a package whose container holds the stream that `stream_pieces` gives, whatever it
    decodes to, with a header that declares `payload_size` and a valid SHA-1 trailer: what
    passes the checks that come before the decoding. Returns the package's size."""
    header = bytes([0, _PROPERTIES]) + struct.pack("<IQ", dict_size, payload_size)
    digest = hashlib.sha1()
    size = 0
    with open(path, "wb") as f:
        for piece in itertools.chain([header], stream_pieces):
            digest.update(piece)
            f.write(piece)
            size += len(piece)
        f.write(digest.digest())
    return size + digest.digest_size
