"""Writes the benchmark's results as Markdown: the machine, every figure as a median with its
range, the ratios, and each target met or not."""
import datetime
from dataclasses import dataclass

from targets import slope

MIB = 1 << 20


@dataclass
class Results:
    machine: list  # (label, text)
    fixtures: dict  # facts.json
    main_mib: int
    sizes: dict  # package, payload, largest_copied
    rebuild: list  # Measurement
    opening: list
    packing: list
    pack_sizes: dict  # name: bytes written
    scaling: dict  # MiB: (archive bytes, apply, cp)
    windows: dict  # or None
    checks: list  # Check
    runs: int
    quick: bool
    seconds: float


def _seconds(figure):
    return f"{figure.median:.3f} s [{figure.low:.3f}–{figure.high:.3f}]"


def _mib(figure):
    return f"{figure.median / MIB:.1f} MiB [{figure.low / MIB:.1f}–{figure.high / MIB:.1f}]"


def _table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return lines + [""]


def _versus(measurements, reference):
    """Wall time, peak memory and the time as a multiple of `reference`'s, per row."""
    base = next(m for m in measurements if m.name == reference).wall.median
    return [(f"`{m.name}`", _seconds(m.wall), _mib(m.rss), f"{m.wall.median / base:.2f}")
            for m in measurements]


def _windows_lines(w, native_apply):
    lines = ["## patcher.exe under Wine", "",
             "The x86-64 build (Release) under Wine, in the same game folder as the native "
             "rebuild; the product is the i686 build of the same sources, whose size is shown.", ""]
    rows = [
        ("start to dialog visible", f"{w['dialog'].median:.0f} ms "
                                    f"[{w['dialog'].low:.0f}–{w['dialog'].high:.0f}]",
         f"median of {len(w['dialog'].values)} runs; Wine's own hostname.exe, start to end: "
         f"{w['baseline'].median:.0f} ms [{w['baseline'].low:.0f}–{w['baseline'].high:.0f}]"),
        ("start to success (one run)", f"{w['done_ms'] / 1000:.3f} s",
         f"native `patchkit apply`: {native_apply.wall.median:.3f} s "
         f"(x{w['done_ms'] / 1000 / native_apply.wall.median:.2f})"),
        ("peak working set (one run)",
         f"{w['peak_bytes'] / MIB:.1f} MiB" if w.get("peak_bytes") else "not reported",
         f"native: {native_apply.rss.median / MIB:.1f} MiB"),
        ("patcher.exe i686, as built", f"{w['i686_size']:,} bytes",
         f"package {w['package_size']:,} bytes; without it "
         f"{(w['i686_size'] - w['package_size']) / 1024:.1f} KiB"),
        ("patcher.exe i686, stripped", f"{w['i686_stripped']:,} bytes",
         f"without the package {(w['i686_stripped'] - w['package_size']) / 1024:.1f} KiB"),
        ("patcher.exe x86-64, as built", f"{w['x86_64_size']:,} bytes", ""),
    ]
    return lines + _table(("", "figure", "beside it"), rows)


def write(path, r):
    """Writes `r` to `path`."""
    f = r.fixtures
    main = f["archives"][str(r.main_mib)]
    when = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    lines = ["# Benchmark results", "",
             f"Written by `bench/run{' --quick' if r.quick else ''}` on {when} in "
             f"{r.seconds / 60:.1f} minutes. Every figure is the median of {r.runs} runs with "
             "[min–max]; wall time, and peak resident memory as GNU time reports it (of the "
             "command and every process it waited for). Caches are warm: each run's input was "
             "just copied, and flushed to disk before the run. Every rebuild, peers' included, "
             "ends with its result flushed to disk, as `patchkit apply` does.", ""]
    if r.quick:
        lines += ["**Quick run: small fixtures, for trying the harness; the targets are meant "
                  "for the full run.**", ""]
    lines += ["## Machine", ""] + _table(("", ""), r.machine)
    lines += ["## Fixtures", "",
              f"Seeded, made by `bench/make_fixtures.py`. Archives: "
              + ", ".join(f"{m} MiB ({a['bytes']:,} bytes, {a['entries']} entries)"
                          for m, a in sorted(f["archives"].items(), key=lambda a: int(a[0])))
              + f". The patch: {f['update_entries']} entries, {f['update_bytes']:,} bytes, "
              f"one removal; its package {r.sizes['package']:,} bytes, payload "
              f"{r.sizes['payload']:,} bytes.", ""]
    lines += [f"## Archive rebuild ({r.main_mib} MiB archive, {main['entries']} entries)", "",
              "The same work for each: the patch's new entries deflated at level 9, the removal, "
              "the rest copied. `patchkit apply` also checks and decodes the package and writes "
              "the stamp.", ""]
    lines += _table(("", "wall time", "peak memory", "time / patchkit apply"),
                    _versus(r.rebuild, "patchkit apply"))
    lines += ["## Package open", "",
              "`patchkit info` checks the SHA-1 and decodes the payload (and lists "
              f"{f['update_entries']} names); the tools do the same on the same bytes.", ""]
    lines += _table(("", "wall time", "peak memory", "time / patchkit info"),
                    _versus(r.opening, "patchkit info"))
    lines += ["## Pack", "",
              "patchkit from the two trees whose difference is the payload (without its "
              "verification step); 7-Zip and xz from the payload file.", ""]
    rows = [row + (f"{r.pack_sizes[m.name]:,}",) for row, m in
            zip(_versus(r.packing, "patchkit pack --no-verify"), r.packing)]
    lines += _table(("", "wall time", "peak memory", "time / patchkit pack", "output bytes"), rows)
    lines += ["## Growth with the archive", ""]
    rows = [(f"{mib} MiB", _seconds(a.wall), _mib(a.rss), _seconds(c.wall),
             f"{(a.wall.median - c.wall.median):.3f} s")
            for mib, (_, a, c) in sorted(r.scaling.items())]
    lines += _table(("archive", "patchkit apply", "its peak memory", "cp", "apply - cp"), rows)
    gib = float(1 << 30)
    a_slope = slope([(b / gib, a.wall.median) for b, a, _ in r.scaling.values()])
    c_slope = slope([(b / gib, c.wall.median) for b, _, c in r.scaling.values()])
    lines += [f"Least-squares slopes: patchkit apply {a_slope:.3f} s/GiB, cp {c_slope:.3f} s/GiB "
              f"(ratio {a_slope / c_slope:.2f}).", ""]
    if r.windows:
        apply = next(m for m in r.rebuild if m.name == "patchkit apply")
        lines += _windows_lines(r.windows, apply)
    lines += ["## Targets", ""]
    rows = [(c.target, c.figure,
             f"{c.value:.2f}{' ' + c.unit if c.unit else ''}",
             f"≤ {c.limit:.1f} {c.unit}" if c.unit else f"≤ {c.limit:g}",
             "met" if c.met else "**not met**")
            for c in r.checks]
    lines += _table(("target", "figures", "value", "limit", ""), rows)
    with open(path, "w") as out:
        out.write("\n".join(lines))
