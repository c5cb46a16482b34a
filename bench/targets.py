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

    @property
    def value_text(self):
        return f"{self.value:.2f}{' ' + self.unit if self.unit else ''}"

    @property
    def limit_text(self):
        return f"≤ {self.limit:.1f} {self.unit}" if self.unit else f"≤ {self.limit:g}"


@dataclass
class Works:
    """A target that is met or not, without a figure to compare: `failure` says what failed."""
    target: str
    figure: str
    failure: str = None

    @property
    def met(self):
        return self.failure is None

    @property
    def value_text(self):
        return "works" if self.met else f"fails: {self.failure}"

    @property
    def limit_text(self):
        return "works"


def window(dictionary, payload):
    """The decoder's window for a package's dictionary and payload sizes."""
    return min(max(dictionary, 32 * MIB), payload)


def in_order_floor(info, deflate, copies, cores):
    """The shortest rebuild that decodes its package (`info` seconds) on one thread while the
    others deflate the new entries (`deflate` seconds on one thread), both shared over `cores`,
    and copies the old entries (`copies` seconds) once the archive's record is decoded."""
    return max(info, (info + deflate) / cores) + copies


def memory_check(run, peak, package, dictionary, payload):
    """The check of the peak memory (`peak` bytes) of patchkit apply in `run`, whose package of
    `package` bytes declares `dictionary` and `payload`: the package, the decoder's window, the
    run's budget of 64 MiB and 8 MiB for the program."""
    decoding = window(dictionary, payload)
    return Check(f"peak memory of patchkit apply, {run}",
                 f"{peak / MIB:.1f} MiB; limit: package {package / MIB:.1f} + window "
                 f"{decoding / MIB:.1f} + budget 64 + 8 MiB",
                 peak / MIB, (package + decoding) / MIB + 64 + 8, "MiB")


def slope(points):
    """The least-squares slope of (x, y) points."""
    n = len(points)
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    return sum((x - mx) * (y - my) for x, y in points) / sum((x - mx) ** 2 for x, _ in points)


def tree_label(mib):
    """How a tree pair is named by its archive's size: "400 MiB", "1.6 GiB"."""
    return f"{mib / 1024:.1f} GiB" if mib >= 1024 else f"{mib} MiB"


def _by_name(measurements):
    return {m.name: m for m in measurements}


def evaluate(patches, packing, pack_sizes, tree_packs, scaling, main_mib, cores, streamed,
             windows, installs):
    """The checks of every target that the figures allow. `patches`: report.Patch of each
    patch on the archive of `main_mib` MiB, the first that of the targets without a patch's
    name; `tree_packs`: see evaluate_tree_packs; `streamed`: the measurement of patchkit apply
    with the 1 GiB payload and its package's facts; `installs`: the i686 installer's run with
    the payload over 2 GiB, and its package's facts (or None)."""
    r, o, p = _by_name(patches[0].rebuild), _by_name(patches[0].opening), _by_name(packing)
    apply = r["patchkit apply"].wall.median
    zip_ = r["Info-ZIP: zip -9, zip -d"].wall.median
    floor = (r["floor: cp of the archive"].wall.median
             + r["floor: zlib -9 of the new entries, 2 threads"].wall.median)
    info = o["patchkit info"].wall.median
    tools = o["sha1sum + xz --format=lzma -dc"].wall.median
    seven = p["7z a -m0=lzma -mx9 -mmt2"]
    pack = p["patchkit pack --no-verify"].wall.median
    gib = float(1 << 30)
    apply_slope = slope([(g.bytes / gib, g.apply.wall.median) for g in scaling.values()])
    cp_slope = slope([(g.bytes / gib, g.cp.wall.median) for g in scaling.values()])
    big, big_facts = streamed
    copies = scaling[main_mib].copies.wall.median
    each_patch = [check for patch in patches for check in evaluate_patch(patch, copies, cores)]
    checks = [
        Check("archive rebuild vs the package's decode (sha1sum + xz --format=lzma -dc)",
              f"{apply:.3f} s / {tools:.3f} s", apply / tools, 1.25),
        Check("archive rebuild vs Info-ZIP: zip -9, zip -d", f"{apply:.3f} s / {zip_:.3f} s",
              apply / zip_, 0.95),
        Check("archive rebuild vs cp + zlib -9 on two threads",
              f"{apply:.3f} s / ({r['floor: cp of the archive'].wall.median:.3f} s + "
              f"{r['floor: zlib -9 of the new entries, 2 threads'].wall.median:.3f} s)",
              apply / floor, 1.15),
        Check("package open vs sha1sum + xz --format=lzma -dc", f"{info:.3f} s / {tools:.3f} s",
              info / tools, 1.1),
    ] + each_patch + [
        memory_check(f"payload of {big_facts['payload'] / gib:.2f} GiB", big.rss.median,
                     big_facts["bytes"], big_facts["dictionary"], big_facts["payload"]),
        Check("rebuild time's slope vs cp's", f"{apply_slope:.3f} s/GiB / {cp_slope:.3f} s/GiB",
              apply_slope / cp_slope, 1.3),
        Check("patchkit pack time vs 7z a -m0=lzma -mx9 -mmt2",
              f"{pack:.3f} s / {seven.wall.median:.3f} s", pack / seven.wall.median, 1.0),
        Check("package size vs 7z's output",
              f"{pack_sizes['patchkit pack --no-verify']:,} / "
              f"{pack_sizes['7z a -m0=lzma -mx9 -mmt2']:,} bytes",
              pack_sizes["patchkit pack --no-verify"] / pack_sizes["7z a -m0=lzma -mx9 -mmt2"],
              1.02),
    ] + evaluate_tree_packs(tree_packs)
    if windows:
        checks += [
            Check("installer size without the package (i686)",
                  f"{windows['i686_size']:,} - {windows['package_size']:,} bytes",
                  (windows["i686_size"] - windows["package_size"]) / 1024, 300, "KiB"),
            Check("installer start to dialog under Wine (median)",
                  f"{windows['dialog'].median:.0f} ms", windows["dialog"].median, 150, "ms"),
            Check("installer start to dialog, largest package vs the benchmark's (i686, 32-bit "
                  "Wine, medians)",
                  f"{windows['dialog_largest'].median:.0f} ms / "
                  f"{windows['dialog_i686'].median:.0f} ms",
                  windows["dialog_largest"].median / windows["dialog_i686"].median, 1.5),
        ]
    if installs:
        run, facts = installs
        over = facts["payload"] > 2 * gib
        checks.append(Works(
            "patcher.exe i686 under 32-bit Wine installs a payload over 2 GiB",
            f"payload {facts['payload']:,} bytes; "
            + (f"success after {run['done_ms'] / 1000:.0f} s" if run["done_ms"] else
               f"ended after {run['wall']:.0f} s"),
            run["failure"] or (None if over else "the payload is not over 2 GiB")))
    return checks


def evaluate_patch(patch, copies, cores):
    """The checks of one patch's rebuild (`patch`, a report.Patch): its time against the slower
    of Info-ZIP and the package's decode, and against its in-order floor (`copies`: the seconds
    of the run that only copies the same archive; `cores`: see in_order_floor); its peak
    memory."""
    r, o = _by_name(patch.rebuild), _by_name(patch.opening)
    apply = r["patchkit apply"]
    zip_ = r["Info-ZIP: zip -9, zip -d"].wall.median
    tools = o["sha1sum + xz --format=lzma -dc"].wall.median
    info = o["patchkit info"].wall.median
    deflate = r["floor: zlib -9 of the new entries, 1 thread"].wall.median
    floor = in_order_floor(info, deflate, copies, cores)
    seconds = apply.wall.median
    return [
        Check("archive rebuild vs the slower of Info-ZIP: zip -9, zip -d and the package's "
              f"decode (sha1sum + xz --format=lzma -dc), {patch.name} patch",
              f"{seconds:.3f} s / max({zip_:.3f} s, {tools:.3f} s)",
              seconds / max(zip_, tools), 1.0),
        Check("archive rebuild vs its in-order floor (max(patchkit info, (patchkit info + "
              f"zlib -9 on one thread) / {cores}) + patchkit apply, copies only), "
              f"{patch.name} patch",
              f"{seconds:.3f} s / (max({info:.3f} s, ({info:.3f} s + {deflate:.3f} s) / "
              f"{cores}) + {copies:.3f} s)", seconds / floor, 1.05),
        memory_check(f"{patch.name} patch", apply.rss.median, patch.package, patch.dictionary,
                     patch.payload),
    ]


def evaluate_tree_packs(tree_packs):
    """The checks of the pack of whole game trees: its peak memory on the largest tree pair,
    and its time against the floor on every pair. `tree_packs`: {MiB: report.TreePack}."""
    largest = max(tree_packs)
    big = tree_packs[largest]
    checks = [Check(f"pack's peak memory, {tree_label(largest)} tree pair",
                    f"{big.pack.rss.median / MIB:.1f} MiB; limit: 7-Zip "
                    f"{big.seven_zip.rss.median / MIB:.1f} + payload {big.payload / MIB:.1f} + "
                    "64 MiB",
                    big.pack.rss.median / MIB,
                    (big.seven_zip.rss.median + big.payload) / MIB + 64, "MiB")]
    for mib, t in sorted(tree_packs.items()):
        checks.append(Check(
            "pack's time with verification vs the floor (7-Zip on the payload + reading both "
            f"trees once + decoding the package once), {tree_label(mib)} tree pair",
            f"{t.pack.wall.median:.3f} s / ({t.seven_zip.wall.median:.3f} s + "
            f"{t.reading.wall.median:.3f} s + {t.decoding.wall.median:.3f} s)",
            t.pack.wall.median / t.floor, 1.5))
        checks.append(Check(
            "pack's time with verification, NEW's archive by Info-ZIP, vs the same floor, "
            f"{tree_label(mib)} tree pair",
            f"{t.info_zip.wall.median:.3f} s / {t.floor:.3f} s",
            t.info_zip.wall.median / t.floor, 1.5))
    return checks
