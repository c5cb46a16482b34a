"""patcher.exe measured under Wine on a virtual display: the time from its start to its dialog
(several runs, each ended once the dialog shows) beside the start and end of one of Wine's own
programs; one whole install of the benchmark's patch (time to the success text, and peak
working set); the sizes of the executables; the product, the i686 build, from its start to its
dialog under the 32-bit Wine carrying the benchmark's package and the largest package that an
installer can carry; and the product installing a payload of more than 2 GiB. Wine runs in
prefixes of the benchmark's own, so no test's prefix is touched."""
import os
import re
import shutil
import subprocess
import time

from measure import Figure
from patcherlib import lzma_package
from patcherlib.wine_session import QUIET, VirtualDisplay, WineServer, windows_path

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
# The 32-bit Wine, whose i386 side runs on an emulated CPU (scripts/setup-wine32).
WINE32_RUN = os.path.join(ROOT, "scripts", "wine32-run")
# A program of Wine's own that does next to nothing: the floor of a process's start under Wine.
BASELINE = "C:\\windows\\system32\\hostname.exe"


def use_prefix(prefix, wine_run):
    """Makes `prefix` the Wine prefix of what follows, made with `wine_run` the first time."""
    os.environ["WINEPREFIX"] = prefix
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        subprocess.run([wine_run, "wineboot", "--init"], timeout=600, **QUIET)
        subprocess.run([wine_run, "wineserver", "-w"], timeout=600, **QUIET)


def timer_run(timer, program, mode, game, wine_run=WINE_RUN, minutes=None):
    """Runs installer_timer on `program` (a path here, or a Windows path) in `game`, for at most
    `minutes` where given; returns its figures as a dict of numbers, and its complaint (None
    when it succeeded)."""
    program = program if program.startswith("C:") else windows_path(program)
    limit = [str(minutes)] if minutes else []
    result = subprocess.run([wine_run, timer, program, mode, *limit], cwd=game,
                            capture_output=True, text=True, timeout=60 * (minutes or 10) + 300)
    # The program's own output (hostname.exe's) shares the stream: keep the timer's lines.
    fields = (line.split() for line in result.stdout.splitlines())
    figures = {f[0]: float(f[1]) for f in fields
               if len(f) == 2 and f[0].endswith(("_ms", "_bytes", "_code"))}
    return figures, result.stderr.strip() if result.returncode != 0 else None


def run_timer(timer, program, mode, game, wine_run=WINE_RUN):
    """timer_run's figures; the benchmark ends where the timer failed."""
    figures, complaint = timer_run(timer, program, mode, game, wine_run)
    if complaint is not None:
        raise SystemExit(f"benchmark: installer_timer {mode}: {complaint}")
    return figures


def stripped_size(exe, triplet):
    copy = exe + ".stripped"
    subprocess.run([f"{triplet}-strip", "-o", copy, exe], check=True)
    size = os.path.getsize(copy)
    os.remove(copy)
    return size


def dialog_times(timer, program, work, runs, wine_run=WINE_RUN):
    """The times in ms from `program`'s start to its dialog, `runs` times, each in a fresh copy
    of the benchmark's game."""
    times = []
    for _ in range(runs):
        shutil.rmtree(work.game, ignore_errors=True)
        shutil.copytree(os.path.join(work.fixtures, "game"), work.game)
        times.append(run_timer(timer, program, "dialog", work.game, wine_run)["dialog_ms"])
    return times


def measure_installer(x86_64_build, i686_build, package, work, archive, archive_name, runs):
    """The figures of patcher.exe: dialog (Figure, ms), the same for a program that only shows a
    window (floor), done_ms, peak_bytes and the sizes."""
    patcher = os.path.join(x86_64_build, "winui", "patcher.exe")
    product = os.path.join(i686_build, "winui", "patcher.exe")
    timer = os.path.join(x86_64_build, "installer_timer.exe")
    floor_program = os.path.join(x86_64_build, "dialog_floor.exe")
    use_prefix(os.path.join(os.path.dirname(work.root), "wine"), WINE_RUN)
    with VirtualDisplay(), WineServer(WINE_RUN):
        dialog = dialog_times(timer, patcher, work, runs)
        print(f"  start to dialog: {sorted(dialog)[len(dialog) // 2]:.0f} ms", flush=True)
        floor = [run_timer(timer, floor_program, "dialog", work.game)["dialog_ms"]
                 for _ in range(runs)]
        baseline = [run_timer(timer, BASELINE, "exit", work.game)["exit_ms"] for _ in range(runs)]
        work.fresh_game(archive, archive_name)
        install = run_timer(timer, patcher, "install", work.game)
        print(f"  start to success: {install['done_ms'] / 1000:.3f} s", flush=True)
    with open(os.path.join(work.game, "curver.txt"), "rb") as f:
        if not f.read().startswith(b"2"):
            raise SystemExit("benchmark: patcher.exe did not stamp the game")
    return {"dialog": Figure(dialog), "floor": Figure(floor), "baseline": Figure(baseline),
            "done_ms": install["done_ms"],
            "peak_bytes": install.get("peak_bytes"),
            "package_size": os.path.getsize(package),
            "i686_size": os.path.getsize(product),
            "i686_stripped": stripped_size(product, "i686-w64-mingw32"),
            "x86_64_size": os.path.getsize(patcher)}


def zeros(size):
    """`size` zero bytes, in pieces."""
    piece = bytes(16 << 20)
    for at in range(0, size, len(piece)):
        yield piece[:min(len(piece), size - at)]


def largest_installer(patchkit, stub, folder):
    """Writes in `folder` the installer that `patchkit` makes of `stub` carrying the largest
    package that such an installer can carry: its stream is zeros, which the installer finds
    damaged once its dialog shows. Returns the installer's path and the package's size."""
    package = os.path.join(folder, "largest.pkg")
    exe = os.path.join(folder, "largest.exe")
    size = 1 << 30
    for _ in range(2):
        # Header and trailer: 14 and 20 bytes.
        lzma_package.write_container(package, zeros(size - 34), 1)
        written = subprocess.run([patchkit, "installer", package, "-o", exe, "--stub", stub],
                                 capture_output=True, text=True, timeout=600)
        if written.returncode == 0:
            os.remove(package)
            return exe, size
        # Too large: patchkit says how large a package may be.
        largest = re.search(r"more than the (\d+) bytes", written.stderr)
        if not largest:
            raise SystemExit(f"benchmark: patchkit installer: {written.stderr.strip()}")
        size = int(largest.group(1))
    raise SystemExit("benchmark: patchkit refused the largest package it named")


def measure_largest_package(i686_build, patchkit, work, runs):
    """The product's start to dialog under the 32-bit Wine, carrying the benchmark's package
    (as built) and carrying the largest package that an installer can: Figures in ms, and that
    package's size."""
    use_prefix(os.path.join(os.path.dirname(work.root), "wine32"), WINE32_RUN)
    timer = os.path.join(i686_build, "installer_timer.exe")
    stub = os.path.join(i686_build, "tools", "patcher-stub.exe")
    largest, size = largest_installer(patchkit, stub, work.root)
    figures = {}
    with VirtualDisplay(), WineServer(WINE32_RUN):
        for name, program in (("carried", os.path.join(i686_build, "winui", "patcher.exe")),
                              ("largest", largest)):
            figures[name] = Figure(dialog_times(timer, program, work, runs, WINE32_RUN))
            print(f"  start to dialog, i686, {name} package: {figures[name].median:.0f} ms",
                  flush=True)
    os.remove(largest)
    return {"dialog_i686": figures["carried"], "dialog_largest": figures["largest"],
            "largest_package": size}


def install_streamed(i686_build, timer, work, fresh_game, minutes):
    """One install by the product (the i686 patcher.exe in `i686_build`, carrying a package of
    a payload over 2 GiB) under the 32-bit Wine, in the game that `fresh_game()` makes, for at
    most `minutes`, timed by `timer` (installer_timer for i686): done_ms (None where it did not
    succeed), exit_code, peak_bytes, wall seconds, and what failed (None: success, exit code 0
    and the game stamped)."""
    use_prefix(os.path.join(os.path.dirname(work.root), "wine32"), WINE32_RUN)
    fresh_game()
    patcher = os.path.join(i686_build, "winui", "patcher.exe")
    with VirtualDisplay(), WineServer(WINE32_RUN):
        start = time.monotonic()
        figures, failure = timer_run(timer, patcher, "install", work.game, WINE32_RUN, minutes)
        wall = time.monotonic() - start
    if failure is None and figures.get("exit_code") != 0:
        failure = f"patcher.exe exited with {figures.get('exit_code')}"
    if failure is None:
        with open(os.path.join(work.game, "curver.txt"), "rb") as f:
            failure = None if f.read().startswith(b"2") else "the game was not stamped"
    print(f"  start to end: {wall:.0f} s, {failure or 'success'}", flush=True)
    return {"done_ms": figures.get("done_ms"), "exit_code": figures.get("exit_code"),
            "peak_bytes": figures.get("peak_bytes"), "wall": wall, "failure": failure}
