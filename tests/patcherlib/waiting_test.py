#!/usr/bin/env python3
"""patcherlib/waiting.py: a wait lasts while the program waited on is alive and uses processor
time, within the bound that PATCHER_WAIT_MINUTES sets, and says in one line why it ended."""
import contextlib
import os
import signal
import subprocess
import sys
import unittest
from unittest import mock

from patcherlib import waiting

BUSY = [sys.executable, "-c", "while True: pass"]
IDLE = ["sleep", "60"]


def kill_group(group):
    with contextlib.suppress(ProcessLookupError):
        os.killpg(group, signal.SIGKILL)


class Waiting(unittest.TestCase):
    def start(self, argv):
        """Starts `argv` in a process group of its own, which is killed whole after the test."""
        process = subprocess.Popen(argv, start_new_session=True)
        self.addCleanup(process.wait)
        self.addCleanup(kill_group, process.pid)
        return process

    def test_a_wait_ends_with_what_it_waited_for(self):
        process = self.start(BUSY)
        answers = iter([None, 0, "", "found"])
        self.assertEqual(waiting.wait_until(lambda: next(answers), "x", watched=process),
                         "found")

    @mock.patch.object(waiting, "STALL_SECONDS", 1)
    @mock.patch.object(waiting, "PROGRESS_SECONDS", 0.2)
    def test_a_failed_wait_says_why_in_one_line(self):
        cases = (
            ("ended first", [sys.executable, "-c", "import sys; sys.exit(3)"], {},
             "the dialog did not show: python3 ended first, with exit code 3"),
            ("idle", IDLE, {}, "the dialog did not show: sleep used no processor time for 1 s"),
            ("busy past the bound", BUSY, {"PATCHER_WAIT_MINUTES": "0.05"},
             "the dialog did not show: not within 0.05 minutes (PATCHER_WAIT_MINUTES)"),
            ("a bound that is no number", BUSY, {"PATCHER_WAIT_MINUTES": "soon"},
             "PATCHER_WAIT_MINUTES='soon' is not a number of minutes"),
        )
        for label, argv, environment, message in cases:
            with self.subTest(label), mock.patch.dict(os.environ, environment):
                process = self.start(argv)
                with self.assertRaises(waiting.WaitFailed) as failure:
                    waiting.wait_until(lambda: None, "the dialog did not show", watched=process)
                self.assertEqual(str(failure.exception).replace(
                    os.path.basename(sys.executable), "python3"), message)

    def test_a_busy_program_is_waited_for_past_the_stall_time(self):
        # Its output is read as subprocess.run reads text, "\r\n" as "\n".
        with mock.patch.object(waiting, "STALL_SECONDS", 2), \
                mock.patch.object(waiting, "PROGRESS_SECONDS", 0.2):
            result = waiting.run([sys.executable, "-c", "import time\nend = time.time() + 3\n"
                                  "while time.time() < end: pass\nprint('done', end='\\r\\n')"])
        self.assertEqual((result.returncode, result.stdout), (0, "done\n"))

    @mock.patch.object(waiting, "STALL_SECONDS", 1)
    @mock.patch.object(waiting, "PROGRESS_SECONDS", 0.2)
    def test_the_windows_program_counts_where_it_runs_apart(self):
        # As Wine may: the process started only waits, and the program runs in a process of
        # its own, no longer below it, for three seconds.
        busy = "import time\nend = time.time() + 3\nwhile time.time() < end: pass"
        launcher = self.start(["sh", "-c", f"({sys.executable} -c '{busy}' 'Z:\\game\\setup.exe' &); "
                               "sleep 60", "setup.exe"])
        started = waiting.time.monotonic()
        waiting.wait_until(lambda: waiting.time.monotonic() - started > 2.5, "x",
                           watched=launcher)

    def test_quiet_follows_the_processes_below(self):
        # The shell waits for its child, which is busy for two seconds.
        busy = "import time\nend = time.time() + 2\nwhile time.time() < end: pass"
        process = self.start(["sh", "-c", f"{sys.executable} -c '{busy}'; sleep 60"])
        started = waiting.time.monotonic()
        waiting.wait_until_quiet(process.pid, 1, "x")
        self.assertGreater(waiting.time.monotonic() - started, 2.5)


if __name__ == "__main__":
    unittest.main()
