#!/usr/bin/env python3
"""The largest package that an installer can carry, installed by the i686 installer under the
32-bit Wine: large_package writes a package just under that size (one loose file of
incompressible bytes), the native patchkit writes its installer from the stub, and the installer
patches a game folder as a player runs it (scripts/run_installer.py); the file it writes is the
package's, byte for byte. Such a package is large by nature and takes many minutes to decode on
the emulated CPU, so this test is out of the default run (ctest's label "large").

usage: large_installer_test.py WINE_RUN UI_DRIVER PATCHKIT STUB LARGE_PACKAGE ARTIFACTS
  ARTIFACTS receives the picture of the finished dialog (or of the screen when it did not
  finish) and Wine's log.
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

from patcherlib.file_digest import file_sha1
from patcherlib.game_trees import plant

WINE_RUN = DRIVER = PATCHKIT = STUB = LARGE_PACKAGE = ARTIFACTS = None
RUN_INSTALLER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                             "run_installer.py")


class LargeInstaller(unittest.TestCase):
    def test_the_largest_package_installs(self):
        with tempfile.TemporaryDirectory() as scratch:
            package = os.path.join(scratch, "large.pkg")
            installer = os.path.join(scratch, "patcher.exe")

            # The largest package, as patchkit tells it when given a larger one.
            with open(package, "wb") as f:
                f.truncate(1 << 31)
            refused = subprocess.run([PATCHKIT, "installer", package, "--stub", STUB, "-o",
                                      installer], capture_output=True, text=True)
            self.assertEqual(refused.returncode, 1, refused.stderr)
            largest = int(re.search(r"more than the (\d+) bytes", refused.stderr)[1])

            made = subprocess.run([LARGE_PACKAGE, package, str(largest), "2"], check=True,
                                  capture_output=True, text=True).stdout.split()
            size, digest = int(made[0]), made[1]
            self.assertGreater(os.path.getsize(package), largest - (1 << 20))
            subprocess.run([PATCHKIT, "installer", package, "--stub", STUB, "-o", installer],
                           check=True)
            os.remove(package)

            game = os.path.join(scratch, "game")
            plant(game, {"curver.txt": b"1\r\n", "qh.exe": b"the game",
                         "data/game.ini": b"[game]\r\n"})
            result = subprocess.run([sys.executable, RUN_INSTALLER, WINE_RUN, installer, DRIVER,
                                     game, os.path.join(ARTIFACTS, "large-installer.png"),
                                     os.path.join(ARTIFACTS, "large-installer-wine.log")],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            written = os.path.join(game, "large.bin")
            self.assertEqual((os.path.getsize(written), file_sha1(written)), (size, digest))
            with open(os.path.join(game, "qh.exe"), "rb") as f:
                self.assertEqual(f.read(), b"the game")


if __name__ == "__main__":
    WINE_RUN, DRIVER, PATCHKIT, STUB, LARGE_PACKAGE, ARTIFACTS = (
        os.path.abspath(a) for a in sys.argv[1:7])
    os.makedirs(ARTIFACTS, exist_ok=True)
    unittest.main(argv=sys.argv[:1] + sys.argv[7:])
