"""The SHA-1 of a file, or of a part of it, read a piece at a time: files of gigabytes take
little memory."""
import hashlib
import os

_PIECE = 16 << 20


def file_sha1(path, offset=0, size=None):
    """The SHA-1, in hex, of `size` bytes of the file at `path` from `offset` (to its end by
    default). Raises EOFError where the file ends before them."""
    digest = hashlib.sha1()
    with open(path, "rb") as f:
        f.seek(offset)
        left = os.path.getsize(path) - offset if size is None else size
        while left:
            piece = f.read(min(left, _PIECE))
            if not piece:
                raise EOFError(f"{path} ends {left} bytes short")
            digest.update(piece)
            left -= len(piece)
    return digest.hexdigest()
