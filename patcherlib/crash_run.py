"""Simulated crashes of `patchkit apply`: a game and a package big enough for a run of some
seconds, a run killed with SIGKILL at a chosen instant, and the checks that follow each kill.

After a kill every target (loose file, archive, retired file, curver.txt) must hold its old or
its new content whole, or be absent where it was absent before the run; a rerun with
--answer=yes must then leave the folder byte-identical to a clean run's result. The quick test
(patchkit_crash_test.py) uses this; run as a program (scripts/crash-test), it makes the full
run.
"""
import argparse
import collections
import io
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

from patcherlib import game_trees, lzma_package, patchkit_command, waiting

STAMP = "curver.txt"


def _content(rng, size):
    words = [b"castle", b"river", b"%06d" % rng.randrange(10 ** 6), b"\x00\x01", b"sword"]
    return b" ".join(rng.choice(words) for _ in range(size // 6))[:size]


def _zip(entries):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        for name, content in entries:
            info = zipfile.ZipInfo(name, (2020, 5, 6, 7, 8, 10))
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, content)
    return out.getvalue()


class Game:
    """The old game folder (as files) and the package that patches it; `scale` 1 gives 500
    loose files, two archives of 300 entries and 60 retired files."""

    def __init__(self, scale=1.0):
        rng = random.Random(4)
        count = lambda n: max(2, int(n * scale))  # noqa: E731
        self.old = {STAMP: b"3\r\n"}
        loose = []
        for i in range(count(300)):
            name = f"data/level{i % 7}/file{i:04d}.dat"
            self.old[name] = _content(rng, rng.randrange(1000, 12000))
            loose.append((name, _content(rng, rng.randrange(1000, 12000))))
        for i in range(count(200)):
            loose.append((f"data/added{i % 5}/new{i:04d}.dat",
                          _content(rng, rng.randrange(1000, 12000))))
        self.retired = [f"data/retired/old{i:03d}.bin" for i in range(count(60))]
        for name in self.retired:
            self.old[name] = _content(rng, 3000)
        self.old["qh.exe"] = _content(rng, 20000)
        archives = []
        for a in range(2):
            name = f"data/pak{a}.zip"
            entries = [(f"Maps/Area{e:03d}.map", _content(rng, rng.randrange(500, 6000)))
                       for e in range(count(300))]
            self.old[name] = _zip(entries)
            kept = [n.lower() for n, _ in entries]
            added = [(f"maps/new{e:03d}.map", _content(rng, 4000)) for e in range(count(40))]
            replaced = [(n, _content(rng, 3000)) for n in kept[:count(40)]]
            removed = kept[-count(40):]
            archives.append((name, added + replaced, removed))
        self.loose = [name for name, _ in loose]
        self.archives = [name for name, _, _ in archives]
        backslashed = lambda name: name.replace("/", "\\")  # noqa: E731
        self.package = lzma_package.package(lzma_package.payload(
            4, loose_files=[(backslashed(n), c) for n, c in loose],
            archives=[(backslashed(n), [(e, c) for e, c in entries], removed)
                      for n, entries, removed in archives],
            deletions=[backslashed(n) for n in self.retired]))

    def plant(self, root):
        shutil.rmtree(root, ignore_errors=True)
        game_trees.plant(root, self.old)

    def targets(self):
        return self.loose + self.archives + self.retired + [STAMP]


class CrashRun:
    """Runs of one Game in `scratch`: a clean run that fixes the expected result, then runs
    killed at instants and checked."""

    def __init__(self, patchkit, game, scratch):
        """`patchkit`: a patchkit_command.Patchkit."""
        self.patchkit, self.game = patchkit, game
        self.folder = os.path.join(scratch, "game")
        self.package = os.path.join(scratch, "patch.pkg")
        with open(self.package, "wb") as f:
            f.write(game.package)
        game.plant(self.folder)
        started = time.monotonic()
        result = self.apply()
        self.duration = time.monotonic() - started
        if result.returncode != 0:
            raise AssertionError(f"the clean run failed: {result.stderr}")
        self.new = game_trees.files(self.folder)

    def argv(self):
        return self.patchkit.argv("apply", "--answer=yes", self.patchkit.path(self.package),
                                  self.patchkit.path(self.folder))

    def apply(self):
        return waiting.run(self.argv(), "patchkit apply did not end", stdin=subprocess.DEVNULL)

    def start(self):
        """A run in a process group of its own, which kill() ends whole."""
        self.game.plant(self.folder)
        return subprocess.Popen(self.argv(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)

    @staticmethod
    def kill(process):
        """SIGKILL to every process of the run's group, and back once all are gone: under Wine
        the Windows program can be a process beside the one started, not a child of ours."""
        try:
            while True:
                os.killpg(process.pid, signal.SIGKILL)
                process.poll()
                time.sleep(0.01)
        except ProcessLookupError:
            process.wait()

    def kill_at(self, seconds=None, when=None, delay=0.0):
        """Starts a run and kills it `seconds` after its start, or `delay` seconds after
        `when(folder)` first holds. Returns the phase it was killed in and the problems found
        after the kill and after the rerun (an empty list when all is well)."""
        process = self.start()
        started = time.monotonic()
        if when is None:
            time.sleep(max(0.0, started + seconds - time.monotonic()))
        else:
            while process.poll() is None and not when(self.folder):
                pass
            time.sleep(delay)
        finished = process.poll() is not None
        self.kill(process)
        after_kill = game_trees.files(self.folder)
        phase = "finished" if finished else self.phase(after_kill)
        problems = self.torn_targets(after_kill)
        rerun = self.apply()
        if rerun.returncode != 0:
            problems.append(f"the rerun failed ({rerun.returncode}): {rerun.stderr.strip()}")
        after_rerun = game_trees.files(self.folder)
        if after_rerun != self.new:
            differing = sorted(n for n in set(after_rerun) | set(self.new)
                               if after_rerun.get(n) != self.new.get(n))
            problems.append(f"the rerun differs from a clean run in {differing[:5]}")
        return phase, problems

    def torn_targets(self, files):
        problems = []
        for name in self.game.targets():
            now, old, new = files.get(name), self.game.old.get(name), self.new.get(name)
            if now not in (old, new):
                shown = "missing" if now is None else f"{len(now)} bytes"
                problems.append(f"{name} is neither old nor new: {shown}")
        return problems

    def phase(self, files):
        """Where the run stood, read from what it left."""
        staged = self.game.loose + self.game.archives
        committed = sum(files.get(n) == self.new[n] for n in staged)
        retired = sum(n not in files for n in self.game.retired)
        if committed == 0:
            return "staging" if any(n.endswith(".updtmp") for n in files) else "unpacking"
        if committed < len(staged):
            return "commit: renames"
        if retired == 0:
            return "commit: folder syncs"
        if retired < len(self.game.retired):
            return "deletions"
        return "stamp written" if files.get(STAMP) == self.new[STAMP] else "stamp"


def staging_begun(game):
    path = game.loose[0] + ".updtmp"
    return lambda folder: os.path.exists(os.path.join(folder, path))


def archive_staging_begun(game, index):
    path = game.archives[index] + ".updtmp"
    return lambda folder: os.path.exists(os.path.join(folder, path))


def replaced(game, name):
    """Holds once `name` is another file than the one it was at the first look, or, for a name
    that the old game lacks, once it exists."""
    first = []

    def check(folder):
        try:
            inode = os.stat(os.path.join(folder, name)).st_ino
        except FileNotFoundError:
            return False
        first[:] = first or [inode]
        return name not in game.old or inode != first[0]
    return check


def gone(name):
    return lambda folder: not os.path.exists(os.path.join(folder, name))


def progress_triggers(game):
    """Instants that the folder shows, each as a fresh check for one run: staging begun, each
    archive's staging begun, the commit's first, middle and last loose file, each archive
    committed, deletions begun, the stamp staged."""
    middle = game.loose[len(game.loose) // 2]
    return [("staging begun", staging_begun(game)),
            ("first archive staging", archive_staging_begun(game, 0)),
            ("second archive staging", archive_staging_begun(game, 1)),
            ("commit: first loose file", replaced(game, game.loose[0])),
            ("commit: middle loose file", replaced(game, middle)),
            ("commit: last loose file", replaced(game, game.loose[-1])),
            ("commit: first archive", replaced(game, game.archives[0])),
            ("commit: second archive", replaced(game, game.archives[1])),
            ("deletions begun", gone(game.retired[0])),
            ("stamp staged", lambda folder: os.path.exists(
                os.path.join(folder, STAMP + ".updtmp")))]


TRIGGER_DELAYS = (0.0, 0.001, 0.004)


def main():
    """The full run: kills spread over a clean run's measured duration, and kills at each of
    the progress triggers after each of TRIGGER_DELAYS."""
    parser = argparse.ArgumentParser(prog="crash-test")
    parser.add_argument("patchkit")
    parser.add_argument("--spread", type=int, default=90, help="kills spread over the run")
    parser.add_argument("--scale", type=float, default=1.0, help="size of the game")
    args = parser.parse_args()

    started = time.monotonic()
    rng = random.Random(7)
    phases, failures = collections.Counter(), []
    with tempfile.TemporaryDirectory() as scratch:
        run = CrashRun(patchkit_command.Patchkit([args.patchkit]), Game(args.scale), scratch)
        print(f"clean run: {run.duration:.2f} s, {len(run.game.targets())} targets", flush=True)
        kills = [(f"at {run.duration * (i + u) / args.spread:.3f} s",
                  dict(seconds=run.duration * (i + u) / args.spread))
                 for i, u in ((i, rng.random()) for i in range(args.spread))]
        for index, (label, _) in enumerate(progress_triggers(run.game)):
            for delay in TRIGGER_DELAYS:
                kills.append((f"{label} +{delay * 1000:g} ms", dict(index=index, delay=delay)))
        for number, (label, how) in enumerate(kills, 1):
            if "index" in how:
                when = progress_triggers(run.game)[how["index"]][1]
                phase, problems = run.kill_at(when=when, delay=how["delay"])
            else:
                phase, problems = run.kill_at(seconds=how["seconds"])
            phases[phase] += 1
            print(f"{number:3d} {label:40s} {phase:22s} {'; '.join(problems) or 'ok'}",
                  flush=True)
            failures += [f"{label}: {p}" for p in problems]

    print(f"\n{len(kills)} kills in {time.monotonic() - started:.0f} s "
          f"(clean run {run.duration:.2f} s); where they landed:")
    for phase, count in sorted(phases.items(), key=lambda item: -item[1]):
        print(f"  {phase:22s} {count}")
    print(f"problems: {len(failures)}")
    for failure in failures:
        print(f"  {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
