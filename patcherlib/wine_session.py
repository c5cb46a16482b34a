"""What every program that drives Windows programs under Wine needs: a virtual display, the
prefix's wineserver kept running for the session, and paths as Wine's programs see them."""
import os
import subprocess

from patcherlib import waiting

QUIET = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def windows_path(path):
    """`path` on Wine's Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class VirtualDisplay:
    """Xvfb on a free display, made the DISPLAY of this process while it lives."""

    def __enter__(self):
        read, write = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0",
                                        "800x600x24", "-nolisten", "tcp"], pass_fds=[write],
                                       stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            self.server.wait()
            raise waiting.WaitFailed("the virtual display (Xvfb) did not start")
        os.environ["DISPLAY"] = ":" + number
        return self

    def __exit__(self, *exc):
        self.server.terminate()
        self.server.wait()


class WineServer:
    """The prefix's wineserver, kept running while this lives and killed after, and answering
    once this has started: the first program after the server starts is slow on the emulated
    CPU, and it is not one whose window a caller waits for. The server and the helper processes
    that the first program starts would hold that program's output pipes open after it ends:
    they are started first, with no pipes."""

    def __init__(self, wine_run):
        self.wine_run = wine_run

    def __enter__(self):
        self.server = subprocess.Popen([self.wine_run, "wineserver", "-f", "-p"], **QUIET)
        try:
            booted = waiting.run([self.wine_run, "wineboot"], "the Wine prefix did not start",
                                 **QUIET)
            if booted.returncode != 0:
                raise waiting.WaitFailed(f"the Wine prefix did not start: wineboot exited with "
                                         f"code {booted.returncode} (has scripts/setup run?)")
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        subprocess.run([self.wine_run, "wineserver", "-k"], **QUIET)
        self.server.wait()
