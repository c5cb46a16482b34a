"""Patch payloads and packages made with Python's own lzma module: an encoder that nobody here
wrote, used to cross-check the engine's decoder and to build packages in the tool tests.

payload() writes the payload grammar: the version, then loose files, archives and deletions,
each list closed by an empty name. package() compresses a payload as raw LZMA1 (which Python
always closes with an end marker) and wraps it in the 14-byte header and the SHA-1 trailer.
"""
import hashlib
import lzma
import struct


def _name(name):
    data = name.encode("cp1251") if isinstance(name, str) else bytes(name)
    return data + b"\0"


def _blob(content):
    return struct.pack("<I", len(content)) + bytes(content)


def payload(version, loose_files=(), archives=(), deletions=(), trailing=b""):
    """loose_files: (name, content) pairs; archives: (name, [(entry, content)], [removal])."""
    out = bytearray(struct.pack("<I", version))
    for name, content in loose_files:
        out += _name(name) + _blob(content)
    out += b"\0"
    for name, entries, removals in archives:
        out += _name(name)
        for entry, content in entries:
            out += _name(entry) + _blob(content)
        out += b"\0"
        for removal in removals:
            out += _name(removal)
        out += b"\0"
    out += b"\0"
    for name in deletions:
        out += _name(name)
    out += b"\0"
    return bytes(out + trailing)


def package(data, dict_size=1 << 20):
    """A package whose stream Python's lzma made: lc 3, lp 0, pb 2, no filter."""
    lzma1 = {"id": lzma.FILTER_LZMA1, "preset": 9, "dict_size": dict_size,
             "lc": 3, "lp": 0, "pb": 2}
    stream = lzma.compress(data, format=lzma.FORMAT_RAW, filters=[lzma1])
    properties = (2 * 5 + 0) * 9 + 3
    header = bytes([0, properties]) + struct.pack("<IQ", dict_size, len(data))
    container = header + stream
    return container + hashlib.sha1(container).digest()
