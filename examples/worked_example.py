#!/usr/bin/env python3
"""Writes the sample package: the smallest payload that uses every section. It raises the game
to level 5, writes a.txt ("hi"), adds n.txt ("new") to the archive d\\p.zip and removes old.txt
from it, and deletes b.txt.

usage: worked_example.py OUT.pkg
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import lzma_package  # noqa: E402

PAYLOAD = lzma_package.payload(
    5,
    loose_files=[("a.txt", b"hi")],
    archives=[("d\\p.zip", [("n.txt", b"new")], ["old.txt"])],
    deletions=["b.txt"])

if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    assert len(PAYLOAD) == 56
    with open(sys.argv[1], "wb") as f:
        f.write(lzma_package.package(PAYLOAD))
