"""Turns the readable message texts (UTF-8, one per line, in message-id order) into the bytes
of the message resource: the mark FF FE, then UTF-16LE lines joined by CR LF, none after the
last and no NUL. Also writes a C++ source that carries the same bytes, for programs that have
no resources of their own.

usage: python3 -m patcherlib.make_message_resource MESSAGES.txt OUT.bin OUT.cpp
"""
import sys

MESSAGE_COUNT = 12


def resource_bytes(text):
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if len(lines) != MESSAGE_COUNT:
        raise SystemExit(f"expected {MESSAGE_COUNT} lines of text, found {len(lines)}")
    for number, line in enumerate(lines, 1):
        if "\r" in line or "\0" in line:
            raise SystemExit(f"line {number}: a text may hold neither CR nor NUL")
    return b"\xff\xfe" + "\r\n".join(lines).encode("utf-16-le")


def cpp_source(data):
    rows = [", ".join(f"0x{b:02x}" for b in data[i:i + 16]) for i in range(0, len(data), 16)]
    body = ",\n    ".join(rows)
    return ('#include "resources/message_resource.h"\n\n'
            f"const unsigned char kMessageResource[{len(data)}] = {{\n    {body}}};\n"
            f"const std::size_t kMessageResourceSize = {len(data)};\n")


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    source, binary, cpp = sys.argv[1:]
    with open(source, encoding="utf-8") as f:
        data = resource_bytes(f.read())
    with open(binary, "wb") as f:
        f.write(data)
    with open(cpp, "w", encoding="ascii") as f:
        f.write(cpp_source(data))


if __name__ == "__main__":
    main()
