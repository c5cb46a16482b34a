"""patcher.exe measured under Wine on a virtual display: the time from its start to its dialog
(several runs, each ended once the dialog shows) beside the start and end of one of Wine's own
programs; one whole install of the benchmark's patch (time to the success text, and peak
working set); and the sizes of the executables. Wine runs in a prefix of the benchmark's own,
so no test's prefix is touched."""
import os
import shutil
import subprocess

from measure import Figure
from patcherlib.wine_session import QUIET, VirtualDisplay, WineServer, windows_path

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
# A program of Wine's own that does next to nothing: the floor of a process's start under Wine.
BASELINE = "C:\\windows\\system32\\hostname.exe"


def prepare_prefix():
    """Makes the benchmark's own Wine prefix the first time."""
    if not os.path.exists(os.path.join(os.environ["WINEPREFIX"], "system.reg")):
        subprocess.run([WINE_RUN, "wineboot", "--init"], timeout=600, **QUIET)
        subprocess.run([WINE_RUN, "wineserver", "-w"], timeout=600, **QUIET)


def run_timer(timer, program, mode, game):
    """Runs installer_timer on `program` (a path here, or a Windows path) in `game`; returns
    its figures as a dict of numbers."""
    program = program if program.startswith("C:") else windows_path(program)
    result = subprocess.run([WINE_RUN, timer, program, mode], cwd=game,
                            capture_output=True, text=True, timeout=900)
    if result.returncode != 0:
        raise SystemExit(f"benchmark: installer_timer {mode}: {result.stderr.strip()}")
    # The program's own output (hostname.exe's) shares the stream: keep the timer's lines.
    fields = (line.split() for line in result.stdout.splitlines())
    return {f[0]: float(f[1]) for f in fields
            if len(f) == 2 and f[0].endswith(("_ms", "_bytes"))}


def stripped_size(exe, triplet):
    copy = exe + ".stripped"
    subprocess.run([f"{triplet}-strip", "-o", copy, exe], check=True)
    size = os.path.getsize(copy)
    os.remove(copy)
    return size


def measure_installer(x86_64_build, i686_build, package, work, archive, archive_name, runs):
    """The figures of patcher.exe: dialog (Figure, ms), the same for a program that only shows a
    window (floor), done_ms, peak_bytes and the sizes."""
    patcher = os.path.join(x86_64_build, "winui", "patcher.exe")
    product = os.path.join(i686_build, "winui", "patcher.exe")
    timer = os.path.join(x86_64_build, "installer_timer.exe")
    floor_program = os.path.join(x86_64_build, "dialog_floor.exe")
    os.environ["WINEPREFIX"] = os.path.join(os.path.dirname(work.root), "wine")
    prepare_prefix()
    with VirtualDisplay(), WineServer(WINE_RUN):
        dialog = []
        for _ in range(runs):
            shutil.rmtree(work.game, ignore_errors=True)
            shutil.copytree(os.path.join(work.fixtures, "game"), work.game)
            dialog.append(run_timer(timer, patcher, "dialog", work.game)["dialog_ms"])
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
