"""What every program that drives Windows programs under Wine needs: a virtual display, the
prefix's wineserver kept running for the session, and paths as Wine's programs see them."""
import os
import subprocess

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
            os.environ["DISPLAY"] = ":" + f.readline().strip()
        return self

    def __exit__(self, *exc):
        self.server.terminate()
        self.server.wait()


class WineServer:
    """The prefix's wineserver, kept running while this lives and killed after. The server and
    the helper processes that the first program starts would hold that program's output pipes
    open after it ends: they are started first, with no pipes."""

    def __init__(self, wine_run):
        self.wine_run = wine_run

    def __enter__(self):
        self.server = subprocess.Popen([self.wine_run, "wineserver", "-f", "-p"], **QUIET)
        subprocess.run([self.wine_run, "wineboot"], timeout=600, **QUIET)
        return self

    def __exit__(self, *exc):
        subprocess.run([self.wine_run, "wineserver", "-k"], **QUIET)
        self.server.wait()
