#!/usr/bin/env python3
"""Runs patcher.exe under Wine in a game folder the way a player would: on the current display,
or on a virtual one when there is none; waits for the finished dialog, saves a screenshot of
it, presses Close, and prints what changed in the folder.

usage: run_installer.py WINE_RUN PATCHER UI_DRIVER GAME_DIR SCREENSHOT.png
"""
import contextlib
import os
import subprocess
import sys
import time

from patcherlib import bmp_to_png
from patcherlib.game_trees import files
from patcherlib.wine_session import QUIET, VirtualDisplay, WineServer

TITLE = "Patch Installer"
SUCCESS = "Установка патча успешно завершена!"


def main():
    if len(sys.argv) != 6:
        raise SystemExit(__doc__)
    wine_run, patcher, driver, game, screenshot = map(os.path.abspath, sys.argv[1:])
    display = VirtualDisplay() if not os.environ.get("DISPLAY") else contextlib.nullcontext()
    with display, WineServer(wine_run):
        before = files(game)
        installer = subprocess.Popen([wine_run, patcher], cwd=game, **QUIET)

        def drive(*args):
            return subprocess.run([wine_run, driver, *args], capture_output=True,
                                  encoding="utf-8", errors="replace", timeout=120)

        if drive("wait", TITLE, "60").returncode != 0:
            raise SystemExit("run_installer: the installer's dialog did not appear")
        deadline = time.time() + 300
        while SUCCESS not in drive("texts").stdout:
            if installer.poll() is not None or time.time() > deadline:
                raise SystemExit("run_installer: the installer did not report success")
            time.sleep(0.5)
        bmp = screenshot + ".bmp"
        drive("screenshot", TITLE, bmp)
        bmp_to_png.convert(bmp, screenshot)
        os.remove(bmp)
        drive("press", TITLE, "2")
        code = installer.wait(timeout=60)
        after = files(game)
        for name in sorted(set(before) | set(after)):
            if name not in before:
                print(f"  added    {name}")
            elif name not in after:
                print(f"  deleted  {name}")
            elif before[name] != after[name]:
                print(f"  changed  {name}")
        print(f"patcher.exe exited with {code}; the finished dialog: {screenshot}")

if __name__ == "__main__":
    main()
