"""Seeded entry contents of three kinds, as game archives hold them: text (scripts, configs),
compressible binary (meshes, uncompressed images) and incompressible (already compressed
sounds and videos); and, for payloads of gigabytes, contents that cost next to nothing to
make, compress, decode and deflate. The same seed gives the same bytes.
"""
import random

TEXT, BINARY, NOISE = "text", "binary", "noise"
_BLOCK = 4096
_PIECE = 4 << 20
# 16 of the 256 byte values: half the entropy of noise, as in sampled or indexed data.
_NIBBLES = bytes((b & 0x0F) * 17 for b in range(256))


def _corpus(seed):
    """About 1 MiB of prose from a seeded vocabulary, CR LF lines."""
    rng = random.Random(f"{seed}/corpus")
    words = ["".join(rng.choice("etaoinshrdlucmfwypvbgkjqxz") for _ in range(rng.randint(2, 9)))
             for _ in range(3000)]
    lines = []
    for _ in range(18000):
        line = " ".join(rng.choice(words) for _ in range(rng.randint(4, 14)))
        lines.append(line.capitalize() + ".")
    return "\r\n".join(lines).encode("ascii")


class ContentMaker:
    """Makes entry contents from `seed`; one call per entry, keyed by a name of the caller's."""

    def __init__(self, seed):
        self._seed = seed
        self._text = _corpus(seed)

    def make(self, key, kind, size):
        rng = random.Random(f"{self._seed}/{key}")
        if kind == NOISE:
            return rng.randbytes(size)
        out = bytearray()
        while len(out) < size:
            if kind == TEXT:
                start = rng.randrange(len(self._text) - 16384)
                out += self._text[start:start + 16384]
            elif len(out) >= _BLOCK and rng.random() < 0.5:
                # A block seen shortly before: what the compressor's window can find.
                back = rng.randrange(1, min(len(out), 28672) // _BLOCK + 1) * _BLOCK
                out += out[len(out) - back:len(out) - back + _BLOCK]
            else:
                out += rng.randbytes(_BLOCK).translate(_NIBBLES)
        return bytes(out[:size])


def repeated(seed, key, size):
    """`size` bytes of one seeded 4 KiB block over and over, as pieces of at most 4 MiB made as
    they are asked for: LZMA squeezes them to almost nothing, deflate to a few per mille."""
    block = random.Random(f"{seed}/{key}").randbytes(_BLOCK)
    piece = block * (min(size, _PIECE) // _BLOCK + 1)
    while size > 0:
        yield piece[:min(size, _PIECE)]
        size -= _PIECE
