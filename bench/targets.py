"""The performance targets, each checked against figures of the same run."""
from dataclasses import dataclass

MIB = 1 << 20


@dataclass
class Check:
    target: str
    figure: str  # how the value was made, with its parts
    value: float
    limit: float
    unit: str = ""  # "" for a ratio

    @property
    def met(self):
        return self.value <= self.limit


def slope(points):
    """The least-squares slope of (x, y) points."""
    n = len(points)
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    return sum((x - mx) * (y - my) for x, y in points) / sum((x - mx) ** 2 for x, _ in points)


def _by_name(measurements):
    return {m.name: m for m in measurements}


def evaluate(rebuild, opening, packing, pack_sizes, scaling, sizes, windows):
    """The checks of every target that the figures allow."""
    r, o, p = _by_name(rebuild), _by_name(opening), _by_name(packing)
    apply = r["patchkit apply"].wall.median
    peers = [m for m in rebuild if not m.name.startswith(("patchkit", "floor"))]
    fastest = min(peers, key=lambda m: m.wall.median)
    floor = (r["floor: cp of the archive"].wall.median
             + r["floor: zlib -9 of the new entries, 2 threads"].wall.median)
    budget = sizes["package"] + sizes["payload"] + sizes["largest_copied"] + 16 * MIB
    info = o["patchkit info"].wall.median
    tools = o["sha1sum + xz --format=lzma -dc"].wall.median
    seven = p["7z a -m0=lzma -mx9 -mmt2"]
    pack = p["patchkit pack --no-verify"].wall.median
    gib = float(1 << 30)
    apply_slope = slope([(g.bytes / gib, g.apply.wall.median) for g in scaling.values()])
    cp_slope = slope([(g.bytes / gib, g.cp.wall.median) for g in scaling.values()])
    checks = [
        Check("archive rebuild vs the fastest peer",
              f"{apply:.3f} s / {fastest.wall.median:.3f} s ({fastest.name})",
              apply / fastest.wall.median, 0.5),
        Check("archive rebuild vs cp + zlib -9 on two threads",
              f"{apply:.3f} s / ({r['floor: cp of the archive'].wall.median:.3f} s + "
              f"{r['floor: zlib -9 of the new entries, 2 threads'].wall.median:.3f} s)",
              apply / floor, 1.15),
        Check("package open vs sha1sum + xz --format=lzma -dc", f"{info:.3f} s / {tools:.3f} s",
              info / tools, 1.1),
        Check("peak memory of patchkit apply",
              f"{r['patchkit apply'].rss.median / MIB:.1f} MiB; limit: package "
              f"{sizes['package'] / MIB:.1f} + payload {sizes['payload'] / MIB:.1f} + largest "
              f"copied entry {sizes['largest_copied'] / MIB:.1f} + 16 MiB",
              r["patchkit apply"].rss.median / MIB, budget / MIB, "MiB"),
        Check("rebuild time's slope vs cp's", f"{apply_slope:.3f} s/GiB / {cp_slope:.3f} s/GiB",
              apply_slope / cp_slope, 1.3),
        Check("patchkit pack time vs 7z a -m0=lzma -mx9 -mmt2",
              f"{pack:.3f} s / {seven.wall.median:.3f} s", pack / seven.wall.median, 1.0),
        Check("package size vs 7z's output",
              f"{pack_sizes['patchkit pack --no-verify']:,} / "
              f"{pack_sizes['7z a -m0=lzma -mx9 -mmt2']:,} bytes",
              pack_sizes["patchkit pack --no-verify"] / pack_sizes["7z a -m0=lzma -mx9 -mmt2"],
              1.02),
    ]
    if windows:
        checks += [
            Check("installer size without the package (i686)",
                  f"{windows['i686_size']:,} - {windows['package_size']:,} bytes",
                  (windows["i686_size"] - windows["package_size"]) / 1024, 300, "KiB"),
            Check("installer start to dialog under Wine (median)",
                  f"{windows['dialog'].median:.0f} ms", windows["dialog"].median, 150, "ms"),
        ]
    return checks
