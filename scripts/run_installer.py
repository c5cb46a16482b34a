#!/usr/bin/env python3
"""Runs patcher.exe under Wine in a game folder the way a player would: on the current display,
or on a virtual one when there is none; waits for the dialog to report success, saves a
screenshot of it, presses Close, and prints what changed in the folder. Wine's messages about
the installer go to WINE_LOG.

Each wait lasts while the program waited on makes progress, within a bound of minutes that
PATCHER_WAIT_MINUTES sets. When the installer does not succeed, it ends with one line that says
what did not happen, with the installer's exit code, and where the screenshot of the screen at
that moment and Wine's log are.

usage: run_installer.py WINE_RUN PATCHER UI_DRIVER GAME_DIR SCREENSHOT.png WINE_LOG
"""
import contextlib
import os
import subprocess
import sys

from patcherlib import bmp_to_png
from patcherlib.game_trees import files
from patcherlib.ui_driver import UiDriver
from patcherlib.waiting import WaitFailed, wait_for_exit, wait_until
from patcherlib.wine_session import VirtualDisplay, WineServer, windows_path

TITLE = "Patch Installer"
SUCCESS = "Установка патча успешно завершена!"
CLOSE = "Закрыть"
CLOSE_BUTTON = "2"


def screenshot(driver, command, png):
    """Saves the picture that `command` takes as `png`; True when it could."""
    bmp = png + ".bmp"
    try:
        if driver.ask(*command, windows_path(bmp))[0] != 0:
            return False
        bmp_to_png.convert(bmp, png)
        return True
    except WaitFailed:
        return False
    finally:
        with contextlib.suppress(FileNotFoundError):
            os.remove(bmp)


class Asked(WaitFailed):
    """The installer asks something instead of reporting success: it can be answered."""


def succeeded(driver):
    """Whether the dialog reports success; raises Asked when the installer shows a box, or the
    folder browser (it did not take the folder for the game's)."""
    code, box = driver.ask("box")
    if code == 0:
        text = " ".join(box)
        raise Asked(f'the installer did not report success: it shows the box "{text}"')
    if driver.ask("browser")[0] == 0:
        raise Asked("the installer did not report success: it asks for the game's folder")
    return driver.ask("texts")[1] == [SUCCESS, CLOSE]


def give_up(driver, installer, asked):
    """Ends the installer that did not succeed: when it asks something, as a player who gives
    up would (OK to the box, Cancel to the browser), so that it cleans up after itself; else,
    and when that does not end it, by killing it. Says what became of it."""
    if installer.poll() is not None:
        return f"patcher.exe exited with code {installer.returncode}"
    try:
        if asked:
            driver.ask("press", "Error", "1")
            driver.ask("answer-browser", "2")
            code = wait_for_exit(installer, "the installer did not end when answered")
            return f"patcher.exe exited with code {code} when answered"
    except WaitFailed:
        pass
    installer.kill()
    installer.wait()
    return "patcher.exe was stopped"


def install(wine_run, patcher, driver_exe, game, png, log):
    """Runs the installer to success and Close; returns its exit code and the folder's files
    before and after. Raises WaitFailed, naming where to look, when it does not succeed."""
    display = VirtualDisplay() if not os.environ.get("DISPLAY") else contextlib.nullcontext()
    with display, WineServer(wine_run), UiDriver(wine_run, driver_exe) as driver, \
            open(log, "wb") as wine_log:
        before = files(game)
        environment = dict(os.environ, WINEDEBUG=os.environ.get("WINEDEBUG", "fixme-all"))
        installer = subprocess.Popen([wine_run, patcher], cwd=game, stdin=subprocess.DEVNULL,
                                     stdout=wine_log, stderr=wine_log, env=environment)
        try:
            wait_until(lambda: succeeded(driver), "the installer did not report success",
                       watched=installer)
            if not screenshot(driver, ("screenshot", TITLE), png):
                raise WaitFailed("the finished dialog could not be saved as a picture")
            driver.ask("press", TITLE, CLOSE_BUTTON)
            code = wait_for_exit(installer, "the installer did not end after Close")
        except WaitFailed as failure:
            seen = screenshot(driver, ("screen",), png)
            ended = give_up(driver, installer, isinstance(failure, Asked))
            where = [f"the screen at that moment: {png}"] if seen else []
            raise WaitFailed("; ".join([str(failure), ended, *where, f"Wine's log: {log}"])) \
                from None
        finally:
            if installer.poll() is None:
                installer.kill()
                installer.wait()
        if code != 0:
            raise WaitFailed(f"the installer reported success but exited with code {code}; "
                             f"Wine's log: {log}")
        return code, before, files(game)


def main():
    if len(sys.argv) != 7:
        raise SystemExit(__doc__)
    wine_run, patcher, driver, game, png, log = map(os.path.abspath, sys.argv[1:])
    try:
        code, before, after = install(wine_run, patcher, driver, game, png, log)
    except WaitFailed as failure:
        raise SystemExit(f"run_installer: {failure}") from None
    except Exception as failure:  # one line, never a traceback
        raise SystemExit(f"run_installer: the installer could not be run: "
                         f"{type(failure).__name__}: {failure}") from None
    for name in sorted(set(before) | set(after)):
        if name not in before:
            print(f"  added    {name}")
        elif name not in after:
            print(f"  deleted  {name}")
        elif before[name] != after[name]:
            print(f"  changed  {name}")
    print(f"patcher.exe exited with {code}; the finished dialog: {png}")


if __name__ == "__main__":
    main()
