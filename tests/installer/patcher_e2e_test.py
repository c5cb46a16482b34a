#!/usr/bin/env python3
"""End-to-end tests of the real patcher.exe under Wine on a virtual display, driven through
ui_driver.exe. Screenshots of the dialog in its states are saved as PNG files in ARTIFACTS.

usage: patcher_e2e_test.py WINE_RUN PATCHER UI_DRIVER SAMPLE_DIR ARTIFACTS PATCHKIT STUB SQUATTER
  SAMPLE_DIR holds sample/old and sample/new (the sample game) and sample.pkg, the package
  that the patcher carries. PATCHKIT, the native patchkit, packs the cases' own trees and
  writes their installers from STUB, the installer stub. SQUATTER takes a folder's lock name
  first, as any program could.
"""
import contextlib
import itertools
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from patcherlib import bmp_to_png, lzma_package, released_games, waiting
from patcherlib.game_trees import files, plant, tree
from patcherlib.ui_driver import UiDriver
from patcherlib.wine_session import VirtualDisplay, WineServer, windows_path

WINE_RUN = PATCHER = DRIVER = SAMPLE = ARTIFACTS = PATCHKIT = STUB = SQUATTER = None
TITLE = "Patch Installer"
UNPACKING = "Распаковка данных..."
SUCCESS = "Установка патча успешно завершена!"
CLOSE = "Закрыть"
DAMAGED = "Файл поврежден! Установка невозможна."
UNKNOWN = "Неизвестная ошибка"
ALREADY = "Патч уже установлен! Хотите переустановить патч?"
CHOOSE = "Укажите папку с игрой для установки патча:"
GAME_KEY = "HKCU\\Software\\Tessamir\\Quillhaven"
COMMON_KEY = GAME_KEY + "\\Common"
BUTTON, IDOK, IDCANCEL, IDYES, IDNO = 2, 1, 2, 6, 7
# A folder name that code page 1251 cannot spell.
OUTSIDE_1251 = "game-Ω日本"
# Wine's channel of the system's debug output, where the installer writes a failure's detail.
DEBUG_OUTPUT = "-all,warn+debugstr"
# How the installer stands in its process under Wine, which takes the redirection trust policy
# and enforces nothing.
REDIRECTION_TRUST = "redirection trust: not available on this system"
# What the start folder's probe looks for, in every tree that a case packs.
PROBED = {"qh.exe": b"MZ game", "data/game.ini": b"[game]\r\n"}


def snapshot(root):
    """Every folder below root, and every file with its contents."""
    return sorted(os.path.relpath(folder, root) for folder, _, _ in os.walk(root)), files(root)


@contextlib.contextmanager
def mapped_drive(letter, folder):
    """Wine's drive `letter` is `folder` while this lasts: a link among the prefix's devices."""
    prefix = os.environ.get("WINEPREFIX") or os.path.join(os.path.dirname(WINE_RUN), "..",
                                                          ".cache", "wine32")
    link = os.path.join(prefix, "dosdevices", letter.lower() + ":")
    os.symlink(os.path.abspath(folder), link)
    try:
        yield
    finally:
        os.remove(link)


class InstallerTest(unittest.TestCase):
    """A Wine session on a virtual display with the driver, a fresh copy of the sample's old
    tree for each test, and what the tests do with the installer."""

    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTIFACTS, exist_ok=True)
        with contextlib.ExitStack() as session:
            session.enter_context(VirtualDisplay())
            session.enter_context(WineServer(WINE_RUN))
            cls.driver = session.enter_context(UiDriver(WINE_RUN, DRIVER))
            cls.session = session.pop_all()

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(dir=os.path.dirname(ARTIFACTS))
        self.addCleanup(self.scratch.cleanup)
        self.game = os.path.join(self.scratch.name, "game")
        shutil.copytree(os.path.join(SAMPLE, "sample", "old"), self.game)
        self.wine("reg", "delete", "HKCU\\Software\\Tessamir", "/f")
        self.process = None

    def tearDown(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def wine(self, *args, check=False):
        result = waiting.run([WINE_RUN, *args], f"{args[0]} did not end")
        if check:
            self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def drive(self, *command):
        """The driver's code for `command`: 0 done or found, 1 not."""
        return self.driver.ask(*command)[0]

    def lines(self, *command):
        """The lines that the driver answers to `command`, or None when it finds nothing."""
        code, lines = self.driver.ask(*command)
        return lines if code == 0 else None

    def visible(self, title):
        return self.drive("visible", title) == 0

    def until(self, check, what):
        """Waits for `check` while the installer is alive and progressing, as the scripts do;
        a failed wait fails the test with what the screen showed."""
        try:
            return waiting.wait_until(check, what, watched=self.process)
        except waiting.WaitFailed as failure:
            self.fail_showing_the_screen(failure)

    def exit_code(self):
        try:
            return waiting.wait_for_exit(self.process)
        except waiting.WaitFailed as failure:
            self.fail_showing_the_screen(failure)

    def fail_showing_the_screen(self, failure):
        try:
            picture = self.picture("failed-" + self.id().rsplit(".", 1)[-1], "screen")
            seen = f"the dialog said {self.lines('texts')}, a box {self.lines('box')}"
        except waiting.WaitFailed as driver_failure:
            picture, seen = None, str(driver_failure)
        self.fail(f"{failure}; {seen}; the screen: {picture or 'no picture'}")

    def start(self, folder=None, exe=None, log=None):
        """Starts the installer; with `log`, a file, Wine writes the installer's debug output
        there."""
        environment = {**os.environ, "WINEDEBUG": DEBUG_OUTPUT} if log else None
        self.process = subprocess.Popen([WINE_RUN, exe or PATCHER], cwd=folder or self.game,
                                        stdout=subprocess.DEVNULL, stderr=log or subprocess.DEVNULL,
                                        env=environment)

    def failure_lines(self, log):
        """The failure details that the installer wrote to its debug output, in `log`."""
        log.seek(0)
        return [line.split('"', 1)[1].rsplit("\\n", 1)[0]
                for line in log.read().decode(errors="replace").splitlines()
                if ":debugstr:" in line and "patcher: failed: " in line]

    def picture(self, name, *command):
        """Saves the picture that the driver's `command` takes as ARTIFACTS/name.png and returns
        its path, or None when the driver finds nothing to take."""
        bmp = os.path.join(self.scratch.name, name + ".bmp")
        if self.drive(*command, windows_path(bmp)) != 0:
            return None
        png = os.path.join(ARTIFACTS, name + ".png")
        bmp_to_png.convert(bmp, png)
        return png

    def screenshot(self, name, *command):
        """Saves a picture of the dialog (or of what `command` names) as ARTIFACTS/name.png."""
        self.assertIsNotNone(self.picture(name, *(command or ("screenshot", TITLE))))

    def fresh_game(self, game):
        """Makes `game` a fresh copy of the sample's old tree."""
        shutil.rmtree(game, ignore_errors=True)
        shutil.copytree(os.path.join(SAMPLE, "sample", "old"), game)

    @staticmethod
    def read_the_way_to(folder):
        """Reads `folder` and every folder above it. Wine's browser matches the folders of a
        path that it selects by their times, the access time included: they are read first, so
        that the browser's own reading (the first since they changed) does not move that time
        under it."""
        up = folder
        while up != os.path.dirname(up):
            os.listdir(up)
            up = os.path.dirname(up)

    def start_browsing_at(self, folder, start):
        """Starts the patcher in `start` and waits until its folder browser has `folder`, its
        initial folder, selected."""
        self.read_the_way_to(folder)
        self.start(folder=start)
        self.until(lambda: self.lines("browser"), "no folder browser showed")
        self.wait_for_selection(os.path.basename(folder))

    def select_in_browser(self, folder):
        """Selects `folder` in the folder browser that shows, as the player would."""
        self.read_the_way_to(folder)
        self.assertEqual(self.drive("select-in-browser", windows_path(folder)), 0)
        self.wait_for_selection(os.path.basename(folder))

    def answer_browser_and_see_it_again(self, button):
        """Presses `button` in the folder browser and waits until a browser shows again, not
        the one pressed; returns the texts of the new one."""
        pressed = self.lines("browser-window")
        self.drive("answer-browser", str(button))
        self.until(lambda: self.lines("browser-window") not in (None, pressed),
                   "the folder browser did not show again")
        return self.lines("browser")

    def wait_for_selection(self, folder):
        """Waits until the folder browser has `folder` selected (the browser selects its initial
        folder after it shows)."""
        self.until(lambda: self.lines("selection") == [folder],
                   f"the browser did not select {folder!r}")

    def wait_for_success(self):
        self.until(lambda: self.lines("texts") == [SUCCESS, CLOSE], "no success")

    def patched_copy(self, exe_name, resource_type, resource_id, data):
        """A copy of the patcher whose resource is replaced by `data`."""
        exe = os.path.join(self.scratch.name, exe_name)
        shutil.copy(PATCHER, exe)
        source = os.path.join(self.scratch.name, exe_name + ".res")
        with open(source, "wb") as f:
            f.write(data)
        self.assertEqual(self.drive("set-resource", windows_path(exe), resource_type,
                                    str(resource_id), windows_path(source)), 0)
        return exe

    def installer(self, name, package):
        """The installer that the native patchkit writes from the stub, carrying `package`."""
        exe = os.path.join(self.scratch.name, name + ".exe")
        written = waiting.run([PATCHKIT, "installer", package, "-o", exe, "--stub", STUB])
        self.assertEqual(written.returncode, 0, written.stderr)
        return exe

    def assert_patched(self, game=None):
        patched = tree(game or self.game)
        with open(os.path.join(game or self.game, "curver.txt"), "rb") as f:
            self.assertEqual(f.read(), b"2\r\n")
        del patched["curver.txt"]
        self.assertEqual(patched, tree(os.path.join(SAMPLE, "sample", "new")))


class Patcher(InstallerTest):
    def test_probe_then_success_then_close(self):
        before = tree(self.game)
        self.start()
        self.wait_for_success()
        self.screenshot("success")
        self.assertNotEqual(tree(self.game), before)
        self.drive("press", TITLE, str(BUTTON))
        self.assertEqual(self.exit_code(), 0)
        self.assert_patched()

    def test_escape_closes_after_success(self):
        self.start()
        self.wait_for_success()
        self.drive("escape")
        self.assertEqual(self.exit_code(), 0)
        self.assert_patched()

    def test_install_path_names_the_game(self):
        elsewhere = os.path.join(self.scratch.name, "elsewhere")
        outside = os.path.join(self.scratch.name, OUTSIDE_1251)
        drive = os.path.join(self.scratch.name, "drive")
        downloads = os.path.join(drive, "Downloads")
        qh = windows_path(os.path.join(self.game, "qh.exe"))
        cases = (
            (self.game, qh, elsewhere),
            (self.game, qh.replace("\\", "/"), elsewhere),
            (outside, windows_path(os.path.join(outside, "qh.exe")), elsewhere),
            # A drive's root, started from a folder on that drive, which "Q:" alone names.
            (drive, "Q:\\qh.exe", downloads),
        )
        with mapped_drive("q", drive):
            for game, install_path, start in cases:
                with self.subTest(install_path=install_path):
                    self.fresh_game(game)
                    os.makedirs(start, exist_ok=True)
                    self.wine("reg", "add", GAME_KEY, "/v", "InstallPath", "/t", "REG_SZ", "/d",
                              install_path, "/f", check=True)
                    self.start(folder=start)
                    self.wait_for_success()
                    self.drive("press", TITLE, str(BUTTON))
                    self.assertEqual(self.exit_code(), 0)
                    self.assert_patched(game)
                    self.assertEqual(os.listdir(start), [])

    def test_browser_cancelled_changes_nothing(self):
        start = os.path.join(self.scratch.name, "elsewhere")
        os.makedirs(start)
        # A folder with the game's qh.exe but not its data\game.ini.
        documents = os.path.join(self.scratch.name, "documents")
        plant(documents, {"qh.exe": PROBED["qh.exe"]})
        before = snapshot(self.scratch.name)
        qh = windows_path(os.path.join(self.game, "qh.exe"))
        # No value; a folder, not a file; the game's file, but as an expandable string; a file
        # in a folder without the game; the game's file followed by "\.", a file whose part
        # before the last "\" is the file itself, which cannot be entered.
        for install_path in (None, ("REG_SZ", windows_path(self.game)), ("REG_EXPAND_SZ", qh),
                             ("REG_SZ", windows_path(os.path.join(documents, "qh.exe"))),
                             ("REG_SZ", qh + "\\.")):
            with self.subTest(install_path=install_path):
                self.wine("reg", "delete", "HKCU\\Software\\Tessamir", "/f")
                if install_path:
                    self.wine("reg", "add", GAME_KEY, "/v", "InstallPath", "/t", install_path[0],
                              "/d", install_path[1], "/f", check=True)
                self.start(folder=start)
                browser = self.until(lambda: self.lines("browser"), "no folder browser showed")
                self.assertIn(CHOOSE, browser)
                self.drive("answer-browser", str(IDCANCEL))
                self.assertEqual(self.exit_code(), 0)
                self.assertEqual(snapshot(self.scratch.name), before)

    def test_browser_opens_at_the_initial_folder(self):
        # OK takes the folder that the browser opened with: the game is patched only if the
        # browser selected it. Without "aPaths" that is the start folder, which here has
        # qh.exe but not data\game.ini while the patcher starts, so the probe fails; the file
        # is back before OK, so that the choice holds the game.
        elsewhere = os.path.join(self.scratch.name, "elsewhere")
        os.makedirs(elsewhere)
        names = (("game", ""), (OUTSIDE_1251, "-outside-1251"))
        for (name, label), use_a_paths in itertools.product(names, (True, False)):
            with self.subTest(folder=name, a_paths=use_a_paths):
                game = os.path.join(self.scratch.name, name)
                self.fresh_game(game)
                self.wine("reg", "delete", "HKCU\\Software\\Tessamir", "/f")
                if use_a_paths:
                    self.wine("reg", "add", COMMON_KEY, "/v", "aPaths", "/t", "REG_SZ", "/d",
                              windows_path(game) + "?E:\\Other", "/f", check=True)
                else:
                    os.rename(os.path.join(game, "data", "game.ini"),
                              os.path.join(game, "game.ini"))
                self.start_browsing_at(game, elsewhere if use_a_paths else game)
                if not use_a_paths:
                    os.rename(os.path.join(game, "game.ini"),
                              os.path.join(game, "data", "game.ini"))
                where = "a-paths" if use_a_paths else "start-folder"
                self.screenshot(f"browser-{where}{label}", "browser-screenshot")
                self.drive("answer-browser", str(IDOK))
                self.wait_for_success()
                self.drive("press", TITLE, str(BUTTON))
                self.assertEqual(self.exit_code(), 0)
                self.assert_patched(game)
                self.assertEqual(os.listdir(elsewhere), [])

    def test_a_choice_without_the_game_shows_the_browser_again(self):
        # The first choice holds no game: a folder with the game's qh.exe alone, or a folder
        # that is gone when OK is pressed. The browser shows again, at that choice, until the
        # player chooses the game's folder or cancels.
        elsewhere = os.path.join(self.scratch.name, "elsewhere")
        os.makedirs(elsewhere)
        documents = os.path.join(self.scratch.name, "documents")
        plant(documents, {"qh.exe": PROBED["qh.exe"]})
        unchanged = snapshot(documents)
        gone = os.path.join(self.scratch.name, "gone")
        for first, then in ((documents, IDOK), (documents, IDCANCEL), (gone, IDOK)):
            with self.subTest(first=os.path.basename(first), then_ok=then == IDOK):
                self.fresh_game(self.game)
                os.makedirs(gone, exist_ok=True)
                self.wine("reg", "add", COMMON_KEY, "/v", "aPaths", "/t", "REG_SZ", "/d",
                          windows_path(first), "/f", check=True)
                self.start_browsing_at(first, elsewhere)
                if first == gone:
                    os.rmdir(gone)
                before = snapshot(self.scratch.name)
                self.assertIn(CHOOSE, self.answer_browser_and_see_it_again(IDOK))
                if first == documents:
                    self.wait_for_selection("documents")
                if then == IDOK:
                    self.select_in_browser(self.game)
                self.drive("answer-browser", str(then))
                if then == IDOK:
                    self.wait_for_success()
                    self.drive("press", TITLE, str(BUTTON))
                self.assertEqual(self.exit_code(), 0)
                self.assertIsNone(self.lines("box"), "a box")
                if then == IDOK:
                    self.assert_patched()
                    self.assertEqual(snapshot(documents), unchanged)
                else:
                    self.assertEqual(snapshot(self.scratch.name), before)

    def test_a_second_installer_on_the_folder_changes_nothing_and_ends(self):
        # The first installer waits at its question, its dialog showing. The second reaches the
        # same folder by another name, a link to it that "InstallPath" names, and ends without
        # a dialog of its own; the first then finishes as if alone.
        with open(os.path.join(self.game, "curver.txt"), "wb") as f:
            f.write(b"2\r\n")
        elsewhere = os.path.join(self.scratch.name, "elsewhere")
        os.makedirs(elsewhere)
        self.start()
        self.assertEqual(self.until(lambda: self.lines("box"), "no box showed"), [ALREADY])
        linked = os.path.join(self.scratch.name, "linked")
        os.symlink(self.game, linked)
        before = snapshot(self.scratch.name)
        self.wine("reg", "add", GAME_KEY, "/v", "InstallPath", "/t", "REG_SZ", "/d",
                  windows_path(os.path.join(linked, "qh.exe")), "/f", check=True)
        second = subprocess.Popen([WINE_RUN, PATCHER], cwd=elsewhere, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(waiting.wait_for_exit(second), 0)
        except waiting.WaitFailed as failure:
            self.fail_showing_the_screen(failure)
        finally:
            if second.poll() is None:
                second.kill()
                second.wait()
        self.assertEqual(snapshot(self.scratch.name), before)
        self.assertTrue(self.visible(TITLE), "the first installer's dialog is gone")
        self.assertEqual(self.lines("box"), [ALREADY])
        self.drive("press", "Error", str(IDYES))
        self.wait_for_success()
        self.drive("press", TITLE, str(BUTTON))
        self.assertEqual(self.exit_code(), 0)
        self.assert_patched()

    def test_a_lock_taken_by_another_program_is_reported(self):
        # Another program took the folder's lock name first, as any program can; with or
        # without a window that looks like the installer's. The installer changes nothing and
        # says so: its box, never an exit without a word, and never the look-alike brought
        # forward in place of its own.
        for look_alike in (False, True):
            with self.subTest(look_alike=look_alike), self.squatting(look_alike):
                if look_alike:
                    self.assertTrue(self.visible(TITLE), "no look-alike showed")
                before = snapshot(self.scratch.name)
                with tempfile.TemporaryFile() as log:
                    self.start(log=log)
                    self.assertEqual(self.until(lambda: self.lines("box"), "no box showed"),
                                     [UNKNOWN])
                    self.drive("press", "Error", str(IDOK))
                    self.assertEqual(self.exit_code(), 0)
                    self.assertEqual(self.failure_lines(log), [
                        "patcher: failed: lock the game folder: held, and no other installer's "
                        f"dialog shows system error 0; {REDIRECTION_TRUST}"])
                self.assertEqual(snapshot(self.scratch.name), before)

    @contextlib.contextmanager
    def squatting(self, look_alike):
        """While this lasts, another program holds the game folder's lock name, and shows a
        window like the installer's dialog when `look_alike`."""
        squatter = subprocess.Popen(
            [WINE_RUN, SQUATTER, windows_path(self.game)] + ["look-alike"] * look_alike,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        with squatter:
            try:
                self.assertEqual(squatter.stdout.readline().strip(), b"held")
                yield
            finally:
                squatter.stdin.close()
                code = waiting.wait_for_exit(squatter)
        self.assertEqual(code, 0)

    def test_missing_message_table_exits_minus_one(self):
        # The resource type's name in the resource directory, renamed: LOCAL is gone.
        with open(PATCHER, "rb") as f:
            image = f.read()
        name = b"\x05\x00" + "LOCAL".encode("utf-16-le")
        self.assertEqual(image.count(name), 1)
        exe = os.path.join(self.scratch.name, "no-messages.exe")
        with open(exe, "wb") as f:
            f.write(image.replace(name, b"\x05\x00" + "LOCAX".encode("utf-16-le")))
        before = tree(self.game)
        self.start(exe=exe)
        self.assertEqual(self.exit_code(), 255)  # -1, as the process exit code
        self.assertEqual(tree(self.game), before)

    def test_damaged_package_shows_one_box(self):
        with open(os.path.join(SAMPLE, "sample.pkg"), "rb") as f:
            package = bytearray(f.read())
        package[100] ^= 0xFF
        exe = self.patched_copy("damaged.exe", "PATCHDATA", 101, bytes(package))
        before = tree(self.game)
        with tempfile.TemporaryFile() as log:
            self.start(exe=exe, log=log)
            self.assertEqual(self.until(lambda: self.lines("box"), "no box showed"), [DAMAGED])
            self.screenshot("damaged")
            self.drive("press", "Error", str(IDOK))
            self.assertEqual(self.exit_code(), 0)
            # The detail that the run's failure carries, and how the process stood.
            details = self.failure_lines(log)
            self.assertEqual(len(details), 1, details)
            self.assertTrue(details[0].endswith(REDIRECTION_TRUST), details)
        self.assertEqual(tree(self.game), before)

    def test_same_level_answered_no_changes_nothing(self):
        with open(os.path.join(self.game, "curver.txt"), "wb") as f:
            f.write(b"2\r\n")
        before = tree(self.game)
        self.start()
        self.assertEqual(self.until(lambda: self.lines("box"), "no box showed"), [ALREADY])
        self.screenshot("question")
        self.drive("press", "Error", str(IDNO))
        self.assertEqual(self.exit_code(), 0)
        self.assertIsNone(self.lines("box"), "a second box")
        self.assertEqual(tree(self.game), before)

    def test_packed_trees_land_under_their_names(self):
        # OLD spells the folder "Data" and NEW "data": Linux holds both, Windows one. The run may
        # keep either spelling, so names are compared ignoring case, and no two may fold
        # together; the Cyrillic ones must land as they are spelt. One file renamed in case
        # changed, one did not.
        old_files = {"qh.exe": PROBED["qh.exe"], "Data/game.ini": PROBED["data/game.ini"],
                     "Data/Readme.TXT": b"A\r\n", "Data/Keep.TXT": b"K\r\n",
                     "Данные/Файл.txt": b"old\r\n", "старый.dat": b"retired",
                     "curver.txt": b"1\r\n"}
        new_files = {**PROBED, "data/readme.txt": b"B\r\n", "data/keep.txt": b"K\r\n",
                     "Данные/Файл.txt": b"new\r\n", "Данные/Новая папка/ёж.txt": b"hedgehog\r\n"}
        old, new, game = (os.path.join(self.scratch.name, "packed", side)
                          for side in ("old", "new", "game"))
        plant(old, old_files)
        plant(new, new_files)
        package = os.path.join(self.scratch.name, "packed.pkg")
        packed = waiting.run([PATCHKIT, "pack", "--old", old, "--new", new, "--version", "2",
                              "-o", package])
        self.assertEqual(packed.returncode, 0, packed.stderr)
        shutil.copytree(old, game)
        self.start(folder=game, exe=self.installer("packed", package))
        self.wait_for_success()
        self.screenshot("packed-trees")
        self.drive("press", TITLE, str(BUTTON))
        self.assertEqual(self.exit_code(), 0)
        patched = tree(game)
        expected = {**tree(new), "curver.txt": b"2\r\n"}
        self.assertEqual(len({name.lower() for name in patched}), len(patched), sorted(patched))
        self.assertEqual({name.lower(): data for name, data in patched.items()},
                         {name.lower(): data for name, data in expected.items()})
        for name in ("Данные/Файл.txt", "Данные/Новая папка/ёж.txt"):
            self.assertIn(name, patched)

    def test_one_package_brings_each_older_release_to_the_latest(self):
        roots = {}
        for release, files_of in released_games.RELEASES.items():
            # The files by which the installer knows the game, in the release's own spelling.
            folder = "data" if release == "v3" else "Data"
            probed = {"qh.exe": PROBED["qh.exe"], folder + "/game.ini": PROBED["data/game.ini"]}
            roots[release] = os.path.join(self.scratch.name, "releases", release)
            plant(roots[release], {**files_of, **probed})
        package = os.path.join(self.scratch.name, "cumulative.pkg")
        packed = waiting.run([PATCHKIT, "pack", "--old", roots["v1"], "--old", roots["v2"],
                              "--new", roots["v3"], "--version", "3", "-o", package])
        self.assertEqual(packed.returncode, 0, packed.stderr)
        exe = self.installer("cumulative", package)
        expected = {name.lower(): data for name, data in tree(roots["v3"]).items()}
        for release in ("v1", "v2"):
            with self.subTest(release):
                game = os.path.join(self.scratch.name, "games", release)
                shutil.copytree(roots[release], game)
                self.start(folder=game, exe=exe)
                self.wait_for_success()
                self.drive("press", TITLE, str(BUTTON))
                self.assertEqual(self.exit_code(), 0)
                patched = {name.lower(): data for name, data in tree(game).items()}
                self.assertEqual(patched.pop("curver.txt"), b"3\r\n")
                self.assertEqual(patched, expected)

    def test_colliding_names_are_refused_with_the_folder_unchanged(self):
        # The archive that the second package rebuilds is there: only the names stand in the way.
        shutil.copy(os.path.join(self.game, "data", "textures.zip"),
                    os.path.join(self.game, "data", "game.pak"))
        cases = (
            ("same-name-in-two-cases", dict(loose_files=[("a.txt", b"one"), ("A.TXT", b"two")])),
            ("staging-name-of-an-archive",
             dict(loose_files=[("data\\game.pak.updtmp", b"loose")],
                  archives=[("data\\game.pak", [("extra.txt", b"entry")], [])])),
        )
        for label, records in cases:
            with self.subTest(label):
                package = os.path.join(self.scratch.name, label + ".pkg")
                with open(package, "wb") as f:
                    f.write(lzma_package.package(lzma_package.payload(2, **records)))
                exe = self.installer(label, package)
                before = snapshot(self.game)
                self.start(exe=exe)
                self.assertEqual(self.until(lambda: self.lines("box"), "no box showed"), [UNKNOWN])
                self.screenshot(f"refused-{label}")
                self.drive("press", "Error", str(IDOK))
                self.assertEqual(self.exit_code(), 0)
                self.assertIsNone(self.lines("box"), "a second box")
                self.assertEqual(snapshot(self.game), before)

    def test_a_data_folder_that_is_a_link_is_refused_with_both_folders_unchanged(self):
        # The game's data folder moved beside it, and a link left in its place: Wine shows a
        # Unix link to Windows programs as a reparse point.
        elsewhere = os.path.join(self.scratch.name, "elsewhere")
        shutil.move(os.path.join(self.game, "data"), elsewhere)
        os.symlink(elsewhere, os.path.join(self.game, "data"))
        before, target = snapshot(self.game), snapshot(elsewhere)
        self.start()
        self.assertEqual(self.until(lambda: self.lines("box"), "no box showed"), [UNKNOWN])
        self.screenshot("refused-linked-data")
        self.drive("press", "Error", str(IDOK))
        self.assertEqual(self.exit_code(), 0)
        self.assertEqual(snapshot(self.game), before)
        self.assertEqual(snapshot(elsewhere), target)
        self.assertTrue(os.path.islink(os.path.join(self.game, "data")))

    def test_cancel_during_a_long_run_rolls_back(self):
        # Two thousand files, each flushed to disk before the next (the game folder is on the
        # build's disk, not in memory): seconds of work; Cancel is pressed as the dialog shows.
        files = [(f"data\\cache\\part{i:04}.bin", bytes([i % 251]) * 65536) for i in range(2000)]
        package = lzma_package.package(lzma_package.payload(2, loose_files=files))
        exe = self.patched_copy("long.exe", "PATCHDATA", 101, package)
        before = tree(self.game)
        self.start(exe=exe)
        self.until(lambda: self.visible(TITLE), "no progress dialog showed")
        self.drive("press", TITLE, str(BUTTON))
        self.assertEqual(self.exit_code(), 0)
        self.assertIsNone(self.lines("box"), "a box after a cancel")
        self.assertEqual(tree(self.game), before)


def set_screen_dpi(dpi):
    """Makes Wine's screen `dpi` dots per inch (LogPixels; None: Wine's own 96) for the
    sessions that start after it: it waits until the prefix's wineserver has saved it."""
    key = "HKCU\\Control Panel\\Desktop"
    value = ["add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi)] if dpi else \
        ["delete", key, "/v", "LogPixels"]
    waiting.run([WINE_RUN, "reg", *value, "/f"], "reg did not end")
    waiting.run([WINE_RUN, "wineserver", "-w"], "the wineserver did not end")


class ScaledScreen(InstallerTest):
    """The installer on a screen scaled to 150 %, as many players' laptops are."""

    @classmethod
    def setUpClass(cls):
        set_screen_dpi(144)
        cls.addClassCleanup(set_screen_dpi, None)
        super().setUpClass()

    def test_dialog_is_drawn_at_the_screen_scale(self):
        # A program that does not say it is aware of the scale gets 96 and is stretched, its
        # text blurred: the installer draws itself at 144.
        self.start()
        self.wait_for_success()
        self.assertEqual(self.lines("scale", TITLE), ["144 2"])
        self.screenshot("success-150")
        self.drive("press", TITLE, str(BUTTON))
        self.assertEqual(self.exit_code(), 0)
        self.assert_patched()


if __name__ == "__main__":
    WINE_RUN, PATCHER, DRIVER, SAMPLE, ARTIFACTS, PATCHKIT, STUB, SQUATTER = map(
        os.path.abspath, sys.argv[1:9])
    del sys.argv[1:9]
    unittest.main()
