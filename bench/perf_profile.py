"""Where a command's time goes: the functions that perf's samples fall in, the largest
shares first, and each thread's span and CPU time. Without a working perf, there is no
profile, and the report says so."""
import collections
import os
import re
import subprocess
import tempfile

FREQUENCY = 999  # samples per second of CPU time
_ROW = re.compile(r"^\s*([0-9.]+)%\s+(\S+)\s+\[[.k]\]\s+(.+?)\s*$")
_SAMPLE = re.compile(r"^\s*(\d+)/(\d+)\s+([0-9.]+):\s+[0-9a-f]+\s+(.+?)\s+\((.*)\)\s*$")


def _record(command, prepare, scratch):
    """Records one run of `command` and its threads into scratch/perf.data; its path, or None
    where perf cannot record."""
    if prepare:
        prepare()
    data = os.path.join(scratch, "perf.data")
    recorded = subprocess.run(["perf", "record", "-F", str(FREQUENCY), "-o", data, "--",
                               *command], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return data if recorded.returncode == 0 else None


def top_functions(command, prepare=None, count=8):
    """[(percent, module, function)] of one run of `command`, or None where perf cannot
    record."""
    with tempfile.TemporaryDirectory() as scratch:
        data = _record(command, prepare, scratch)
        if not data:
            return None
        report = subprocess.run(["perf", "report", "-i", data, "--stdio", "--no-children",
                                 "--sort", "dso,sym"], capture_output=True, text=True)
    rows = []
    for line in report.stdout.splitlines():
        row = _ROW.match(line)
        if row:
            rows.append((float(row.group(1)), os.path.basename(row.group(2)), row.group(3)))
    return rows[:count] or None


def thread_spans(command, prepare=None):
    """[(thread, its most sampled function, first sample s, last sample s, CPU s)] of one run
    of `command`, the times from the run's first sample, the process's own thread first and
    the others in the order they started; or None where perf cannot record."""
    with tempfile.TemporaryDirectory() as scratch:
        data = _record(command, prepare, scratch)
        if not data:
            return None
        script = subprocess.run(["perf", "script", "-i", data, "-F", "pid,tid,time,ip,sym,dso"],
                                capture_output=True, text=True)
    times, functions, main = {}, {}, None
    for line in script.stdout.splitlines():
        sample = _SAMPLE.match(line)
        if not sample:
            continue
        pid, tid, when, symbol, module = sample.groups()
        main = main or pid
        times.setdefault(tid, []).append(float(when))
        name = symbol if symbol != "[unknown]" else os.path.basename(module)
        functions.setdefault(tid, collections.Counter())[name] += 1
    if not times:
        return None
    start = min(t[0] for t in times.values())
    order = sorted(times, key=lambda tid: (tid != main, times[tid][0]))
    return [("the process's own" if tid == main else f"thread {i}",
             functions[tid].most_common(1)[0][0], times[tid][0] - start, times[tid][-1] - start,
             len(times[tid]) / FREQUENCY) for i, tid in enumerate(order)]
