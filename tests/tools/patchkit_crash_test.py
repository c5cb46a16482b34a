#!/usr/bin/env python3
"""`patchkit apply` killed with SIGKILL at a handful of instants, spread over a run and taken
from its progress: every target stays old or new, whole, and a rerun ends as a clean run does.
scripts/crash-test does the same with a bigger game and a hundred kills and more.

usage: patchkit_crash_test.py PATCHKIT | patchkit_crash_test.py EMULATOR PATCHKIT.exe --
"""
import sys
import tempfile
import unittest

from patcherlib import crash_run, patchkit_command

PATCHKIT = None
TRIGGERS = ("staging begun", "commit: first loose file", "commit: first archive",
            "deletions begun")


class PatchkitCrash(unittest.TestCase):
    def test_a_killed_run_leaves_old_or_new_and_a_rerun_finishes_it(self):
        with tempfile.TemporaryDirectory() as scratch:
            run = crash_run.CrashRun(PATCHKIT, crash_run.Game(scale=0.15), scratch)
            for fraction in (0.25, 0.5, 0.75):
                with self.subTest(at=fraction):
                    _, problems = run.kill_at(seconds=run.duration * fraction)
                    self.assertEqual(problems, [])
            for label, when in crash_run.progress_triggers(run.game):
                if label in TRIGGERS:
                    with self.subTest(label):
                        _, problems = run.kill_at(when=when)
                        self.assertEqual(problems, [])


if __name__ == "__main__":
    PATCHKIT = patchkit_command.from_argv(sys.argv)
    patchkit_command.run_tests(PATCHKIT)
