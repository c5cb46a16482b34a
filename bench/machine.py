"""Facts about the machine that a benchmark's figures depend on, as (label, text) pairs."""
import os
import platform
import resource
import subprocess
import time


def _first_line(command):
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=30)
    except OSError:
        return "not found"
    lines = (result.stdout or result.stderr).strip().splitlines()
    return lines[0].strip() if lines and result.returncode == 0 else ""


def _cpu_model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return platform.processor() or "unknown"


def _memory():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                return f"{int(line.split()[1]) / (1 << 20):.1f} GiB"
    return "unknown"


def _disk(folder):
    source = " ".join(_first_line(["findmnt", "-n", "-o", "SOURCE,FSTYPE,SIZE,AVAIL", "-T",
                                   folder]).split())
    device = source.split()[0] if source.split() else ""
    rotational = "unknown"
    name = os.path.basename(device)
    path = f"/sys/class/block/{name}/queue/rotational"
    if os.path.exists(path):
        with open(path) as f:
            rotational = "rotational" if f.read().strip() == "1" else "not rotational"
    return f"{source} ({rotational})"


def _page_reporting():
    """How a virtual machine hands its free memory back to the host (free page reporting):
    memory in such blocks must be supplied again by the host when it is next used."""
    path = "/sys/module/page_reporting/parameters/page_reporting_order"
    if not os.path.exists(path):
        return "no (no free page reporting)"
    with open(path) as f:
        block = 4096 << int(f.read())
    size = f"{block >> 20} MiB" if block >= 1 << 20 else f"{block >> 10} KiB"
    return f"free blocks of {size} and more"


PEERS = ("zip", "libzip4", "7zip", "p7zip-full", "zlib1g", "xz-utils", "coreutils", "wine64")


def _package_version(package):
    return _first_line(["dpkg-query", "-W", "-f", "${Version}\n", package])


def machine_facts(work_folder):
    """The CPU, cores, memory (and what of it goes back to a virtual machine's host), kernel,
    the disk and file system of `work_folder`, the load, and the versions of the tools
    measured."""
    return [
        ("CPU", _cpu_model()),
        ("Cores", str(os.cpu_count())),
        ("Memory", _memory()),
        ("Memory handed back to the host", _page_reporting()),
        ("Kernel", f"{platform.system()} {platform.release()}"),
        ("Work folder", f"{work_folder}: {_disk(work_folder)}"),
        ("Load at start", " ".join(f"{x:.2f}" for x in os.getloadavg())),
        ("Peers (Debian packages)",
         ", ".join(f"{p} {v}" for p in PEERS if (v := _package_version(p)))),
    ]



def _busy_seconds():
    """CPU seconds that all processors spent on work since boot (/proc/stat: user, nice,
    system, irq, softirq)."""
    with open("/proc/stat") as f:
        user, nice, system, _, _, irq, softirq = (int(x) for x in f.readline().split()[1:8])
    return (user + nice + system + irq + softirq) / os.sysconf("SC_CLK_TCK")


def _own_seconds():
    """CPU seconds of this process and of the children it has waited for."""
    return sum(u.ru_utime + u.ru_stime for u in (resource.getrusage(resource.RUSAGE_SELF),
                                                  resource.getrusage(resource.RUSAGE_CHILDREN)))


class OthersCpu:
    """The CPU time that other processes take from when this is made: the machine's busy time
    less this process's and its children's."""

    def __init__(self):
        self._start = (time.monotonic(), _busy_seconds(), _own_seconds())

    def fact(self):
        """(label, text): the others' CPU time since the start, in cores on average."""
        wall, busy, own = (now - then for now, then in zip(
            (time.monotonic(), _busy_seconds(), _own_seconds()), self._start))
        return ("CPU taken by other processes during the run",
                f"{max(0.0, busy - own) / wall:.2f} cores on average (Wine's helper processes, "
                "which outlive the programs they serve, count among them)")
