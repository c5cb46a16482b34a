"""Where an executable's bytes come from: the code and data that a GNU ld map file places,
summed by the library (or object file) they come from."""
import collections
import os
import re

# The sections that carry code and data into the file; debug sections are stripped.
_SECTIONS = (".text", ".rdata", ".data", ".eh_frame", ".pdata", ".xdata")
_PLACED = re.compile(r"^ (\.[a-z_]+)\S*\s*(?:(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(.*))?$")
_CONTINUED = re.compile(r"^\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(.*)$")


def _library(source):
    """libstdc++.a for ".../libstdc++.a(string-inst.o)", main.cpp.obj for an object file."""
    return os.path.basename(re.sub(r"\(.*\)$", "", source.strip()))


def contributions(map_path):
    """[(library, bytes)], the largest first."""
    with open(map_path, errors="replace") as f:
        lines = f.read().splitlines()
    sizes = collections.Counter()
    for i, line in enumerate(lines):
        placed = _PLACED.match(line)
        if not placed or not placed.group(1).startswith(_SECTIONS):
            continue
        if placed.group(3):
            size, source = placed.group(3), placed.group(4)
        elif i + 1 < len(lines) and (continued := _CONTINUED.match(lines[i + 1])):
            size, source = continued.group(2), continued.group(3)
        else:
            continue
        sizes[_library(source)] += int(size, 16)
    return sizes.most_common()
