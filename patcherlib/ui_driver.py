"""ui_driver.exe (tests/installer/ui_driver.cpp) kept running under Wine for a session: it
answers each command at once, so one Windows program starts once, however long the waits for
the installer's windows are."""
import os
import subprocess

from patcherlib import waiting


class UiDriver:
    """The driver's process; `ask` sends it one command and returns its answer. Closing it
    ends the process."""

    def __init__(self, wine_run, exe):
        self.process = subprocess.Popen([wine_run, exe], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        os.set_blocking(self.process.stdout.fileno(), False)
        self.received = b""

    def ask(self, *command):
        """Sends `command` (its fields) and returns (code, lines of text): code 0 when it was
        done or found, 1 when not. Raises WaitFailed when the driver does not answer."""
        self.process.stdin.write("\t".join(command).encode("utf-8") + b"\n")
        self.process.stdin.flush()
        answer = waiting.wait_until(self._answer, f"ui_driver.exe did not answer {command[0]!r}",
                                    watched=self.process)
        code, text = answer
        if code == 2:
            raise waiting.WaitFailed(f"ui_driver.exe took {command!r} for a bad command")
        return code, text.splitlines()

    def _answer(self):
        try:
            self.received += os.read(self.process.stdout.fileno(), 65536)
        except BlockingIOError:
            pass
        header, newline, rest = self.received.partition(b"\n")
        if not newline:
            return None
        code, size = map(int, header.split())
        if len(rest) < size:
            return None
        self.received = rest[size:]
        return code, rest[:size].decode("utf-8", "replace")

    def close(self):
        self.process.stdin.close()
        try:
            waiting.wait_for_exit(self.process)
        finally:
            self.process.kill()
            self.process.wait()
            self.process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
