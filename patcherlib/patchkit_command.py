"""The patchkit that an end-to-end test drives, named on the test's command line: the native
program, or a command that ends at `--`, such as patchkit.exe after the emulator that runs it:

    patchkit_info_test.py build/linux/tools/patchkit [unittest's arguments]
    patchkit_info_test.py scripts/wine-run build/win/tools/patchkit.exe -- [unittest's arguments]
"""
import contextlib
import os
import re
import struct
import sys
import unittest

from patcherlib import wine_session


class Patchkit:
    """One way to run patchkit: `command` comes before patchkit's own arguments."""

    def __init__(self, command):
        # Absolute, so that a run in another folder finds the programs.
        self.command = [os.path.abspath(part) if os.path.exists(part) else part
                        for part in command]
        self.windows = self.command[-1].lower().endswith(".exe")

    def address_bits(self):
        """How wide the program's addresses are: 32 for an i686 Windows program."""
        if not self.windows:
            return struct.calcsize("P") * 8
        with open(self.command[-1], "rb") as f:
            header = f.read(4096)
        machine, = struct.unpack_from("<H", header, struct.unpack_from("<I", header, 0x3C)[0] + 4)
        return 32 if machine == 0x14C else 64

    def argv(self, *args):
        return self.command + list(args)

    def path(self, path):
        """`path` as the program is given it: on Windows, the same file on Wine's Z: drive."""
        return wine_session.windows_path(path) if self.windows else path

    def session(self):
        """What the runs need around them: for a Windows program, the emulator's server, kept
        running so that no run's output pipes are held by a server that the run started."""
        if self.windows:
            return wine_session.WineServer(self.command[0])
        return contextlib.nullcontext()


def terminal_text(output):
    """The characters of a program's output to a terminal, without the terminal's control
    sequences: Wine's console draws each character between cursor sequences, and a blank that
    the screen holds already as a step to the right."""
    def replace(sequence):
        count, command = sequence.group(1), sequence.group(2)
        return b" " * int(count or b"1") if command == b"C" else b""
    return re.sub(rb"\x1b\[([0-9;?]*)([A-Za-z])", replace, output)


def from_argv(argv):
    """Takes the command off `argv` (after the script's name) and leaves unittest's arguments."""
    if "--" in argv:
        end = argv.index("--")
        command, rest = argv[1:end], argv[end + 1:]
    else:
        command, rest = argv[1:2], argv[2:]
    argv[1:] = rest
    return Patchkit(command)


def run_tests(patchkit):
    """Runs the tests of __main__ in `patchkit`'s session and exits with their outcome."""
    with patchkit.session():
        program = unittest.main(exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)
