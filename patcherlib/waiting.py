"""How the scripts and tests wait on programs, which may run on an emulated CPU of a busy
machine: for as long as the program waited on is alive and making progress (using processor
time), within one generous bound.

PATCHER_WAIT_MINUTES, when set, replaces the bound of DEFAULT_MINUTES that any one wait has.
A program that has used no processor time for STALL_SECONDS is taken for stuck.
"""
import os
import subprocess
import tempfile
import time

BOUND_VARIABLE = "PATCHER_WAIT_MINUTES"
DEFAULT_MINUTES = 30
STALL_SECONDS = 180
POLL_SECONDS = 0.2
# How often the processor time of a program's processes is read: each reading walks /proc.
PROGRESS_SECONDS = 2.0


class WaitFailed(Exception):
    """A wait that ended without what it waited for; the message says what did not happen and
    why, in one line."""


def bound_seconds():
    """The bound of any one wait, in seconds."""
    value = os.environ.get(BOUND_VARIABLE, "")
    try:
        minutes = float(value) if value else DEFAULT_MINUTES
    except ValueError:
        raise WaitFailed(f"{BOUND_VARIABLE}={value!r} is not a number of minutes") from None
    if minutes <= 0:
        raise WaitFailed(f"{BOUND_VARIABLE}={value!r} is not a positive number of minutes")
    return minutes * 60


def _runs(pid, program):
    """Whether process `pid` was given Windows program `program` (a file name) to run."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            args = f.read().split(b"\0")
    except OSError:
        return False
    names = (arg.replace(b"\\", b"/").rsplit(b"/", 1)[-1].lower() for arg in args)
    return program.encode().lower() in names


def _processor_ticks(root, program=None):
    """The processor time (in clock ticks) used so far by process `root` and those below it,
    and by the processes that run Windows program `program`, when it is named: Wine may run
    a program in a process apart from the one that started it."""
    parents, ticks = {}, {}
    roots = [root]
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        # The fields after the command's name, which is in parentheses and may hold anything.
        fields = stat[stat.rindex(b")") + 2:].split()
        parents[int(entry)] = int(fields[1])
        ticks[int(entry)] = int(fields[11]) + int(fields[12])
        if program and int(entry) != root and _runs(entry, program):
            roots.append(int(entry))
    children = {}
    for pid, parent in parents.items():
        children.setdefault(parent, []).append(pid)
    total, seen, pending = 0, set(), roots
    while pending:
        pid = pending.pop()
        if pid in seen:
            continue
        seen.add(pid)
        total += ticks.get(pid, 0)
        pending += children.get(pid, [])
    return total


class _Progress:
    """Tells whether a process (with those below it, and the processes that run the Windows
    program that it was given) has used processor time lately."""

    def __init__(self, process):
        self.process = process
        name = program_name(process)
        self.program = name if name.lower().endswith(".exe") else None
        self.ticks = -1
        self.read_at = self.moved_at = time.monotonic()

    def stalled_for(self):
        """Seconds since the process last used processor time, read at most every
        PROGRESS_SECONDS."""
        now = time.monotonic()
        if now - self.read_at >= PROGRESS_SECONDS or self.ticks < 0:
            ticks = _processor_ticks(self.process.pid, self.program)
            if ticks != self.ticks:
                self.ticks, self.moved_at = ticks, now
            self.read_at = now
        return now - self.moved_at


def wait_until(check, what, watched=None):
    """Calls `check` until it returns something true, and returns that. `what` says what did
    not happen when the wait fails ("the installer's dialog did not show"). The wait ends with
    WaitFailed when `watched`, a subprocess.Popen, has ended (and one last check fails), when it
    has made no progress for STALL_SECONDS, or after the bound."""
    return _wait(check, what, watched, watched)


def wait_for_exit(process, what=None):
    """Waits for `process` to end as wait_until does, and returns its exit code."""
    _wait(lambda: process.poll() is not None, what or f"{program_name(process)} did not end",
          process, None)
    return process.returncode


def run(argv, what=None, **options):
    """Runs `argv` to its end as subprocess.run does, waiting as wait_until does; its output is
    captured as text in UTF-8 unless `options` direct it. The run is killed when the wait
    fails."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        capture = "stdout" not in options and "stderr" not in options
        if capture:
            options.update(stdout=out, stderr=err)
        process = subprocess.Popen(argv, **options)
        try:
            code = wait_for_exit(process, what)
        except BaseException:
            process.kill()
            process.wait()
            raise
        if not capture:
            return subprocess.CompletedProcess(argv, code)
        out.seek(0)
        err.seek(0)
        # As subprocess.run's text: "\r\n" read as "\n".
        text = [stream.read().decode("utf-8", errors="replace").replace("\r\n", "\n")
                for stream in (out, err)]
        return subprocess.CompletedProcess(argv, code, *text)


def wait_until_quiet(pid, quiet_seconds, what):
    """Waits until process `pid` (with those below it) has used no processor time for
    `quiet_seconds`: until it has done what it was doing and waits for something. Raises
    WaitFailed after the bound."""
    started = time.monotonic()
    bound = bound_seconds()
    ticks, since = _processor_ticks(pid), started
    while True:
        time.sleep(POLL_SECONDS)
        now, latest = time.monotonic(), _processor_ticks(pid)
        if latest != ticks:
            ticks, since = latest, now
        elif now - since >= quiet_seconds:
            return
        if now - started > bound:
            raise _past_bound(what, bound)


def program_name(process):
    """The name of the program that `process` runs: the Windows program that the emulator
    runs, or the command itself."""
    args = process.args if isinstance(process.args, (list, tuple)) else [process.args]
    programs = [os.path.basename(str(arg)) for arg in args if str(arg).lower().endswith(".exe")]
    return (programs or [os.path.basename(str(args[0]))])[0]


def _past_bound(what, bound):
    return WaitFailed(f"{what}: not within {bound / 60:g} minutes ({BOUND_VARIABLE})")


def _wait(check, what, watched, ending):
    """wait_until's loop: `watched` is followed for progress, and `ending` ends the wait when
    it has ended."""
    started = time.monotonic()
    bound = bound_seconds()
    progress = _Progress(watched) if watched else None
    while True:
        ended = ending.poll() if ending else None
        result = check()
        if result:
            return result
        if ended is not None:
            raise WaitFailed(f"{what}: {program_name(ending)} ended first, with exit code "
                             f"{ended}")
        if progress and progress.stalled_for() > STALL_SECONDS:
            raise WaitFailed(f"{what}: {program_name(watched)} used no processor time for "
                             f"{STALL_SECONDS} s")
        if time.monotonic() - started > bound:
            raise _past_bound(what, bound)
        time.sleep(POLL_SECONDS)
