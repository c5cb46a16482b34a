"""Where a command's time goes: the functions that perf's samples fall in, the largest
shares first. Without a working perf, there is no profile, and the report says so."""
import os
import re
import subprocess
import tempfile

_ROW = re.compile(r"^\s*([0-9.]+)%\s+(\S+)\s+\[[.k]\]\s+(.+?)\s*$")


def top_functions(command, prepare=None, count=8):
    """[(percent, module, function)] of one run of `command`, or None where perf cannot
    record. Samples of the command and its threads, at 999 per second of CPU time."""
    if prepare:
        prepare()
    with tempfile.TemporaryDirectory() as scratch:
        data = os.path.join(scratch, "perf.data")
        recorded = subprocess.run(["perf", "record", "-F", "999", "-o", data, "--", *command],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if recorded.returncode != 0:
            return None
        report = subprocess.run(["perf", "report", "-i", data, "--stdio", "--no-children",
                                 "--sort", "dso,sym"], capture_output=True, text=True)
    rows = []
    for line in report.stdout.splitlines():
        row = _ROW.match(line)
        if row:
            rows.append((float(row.group(1)), os.path.basename(row.group(2)), row.group(3)))
    return rows[:count] or None
