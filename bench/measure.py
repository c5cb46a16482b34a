"""Runs a command several times and keeps its wall time and peak resident memory.

Each run may be preceded by an untimed `prepare` (a fresh copy of the game, say) and followed
by an untimed `after` (a check of what it wrote). The wall time is taken around GNU time,
which reports the peak resident set of the command and of every process it waited for (a
shell's children included).
"""
import statistics
import subprocess
import tempfile
import time

GNU_TIME = "/usr/bin/time"


class Figure:
    """Repeated observations of one quantity: median, min and max."""

    def __init__(self, values):
        self.values = sorted(values)

    @property
    def median(self):
        return statistics.median(self.values)

    @property
    def low(self):
        return self.values[0]

    @property
    def high(self):
        return self.values[-1]


class Measurement:
    """Wall seconds and peak RSS bytes of one command over its runs."""

    def __init__(self, name, wall, rss):
        self.name, self.wall, self.rss = name, Figure(wall), Figure(rss)


def run_once(command, cwd=None):
    """Runs `command` (an argument list) under GNU time; returns (seconds, peak RSS bytes).
    Raises CalledProcessError, with the command's output, when it fails."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        start = time.perf_counter()
        result = subprocess.run([GNU_TIME, "-f", "%M", "-o", report.name, *command], cwd=cwd,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
        if result.returncode != 0:
            raise subprocess.CalledProcessError(result.returncode, command, stderr=result.stderr)
        kib = int(report.read().split()[-1])
    return wall, kib * 1024


def measure(name, command, runs, prepare=None, cwd=None, after=None):
    """Measures `command` `runs` times, calling `prepare()` untimed before each run and
    `after()` untimed after it."""
    walls, peaks = [], []
    for _ in range(runs):
        if prepare:
            prepare()
        wall, rss = run_once(command, cwd)
        if after:
            after()
        walls.append(wall)
        peaks.append(rss)
    print(f"  {name}: {statistics.median(walls):.3f} s, {statistics.median(peaks) >> 20} MiB",
          flush=True)
    return Measurement(name, walls, peaks)

