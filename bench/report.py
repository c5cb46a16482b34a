"""Writes the benchmark's results as Markdown: the machine, every figure as a median with its
range, the ratios, and each target met or not."""
import datetime
from dataclasses import dataclass

from targets import in_order_floor, slope, tree_label, window

MIB = 1 << 20
KIND_NAMES = {"text": "text", "binary": "compressible binary", "noise": "incompressible"}


@dataclass
class Growth:
    """The figures of one archive size."""
    bytes: int
    apply: object  # Measurement
    copies: object  # patchkit apply of a package without new entries
    cp: object
    replace: object  # cp beside the old archive, then moved over it
    late: object = None  # the copies alone, started a while after the game was copied


@dataclass
class Patch:
    """The figures of one patch on the main archive."""
    name: str  # its folder's name in the fixtures: "mixed", "compressible"
    facts: dict  # its facts.json entry
    package: int  # bytes of its package
    payload: int  # bytes of its payload, as the package's header declares
    dictionary: int  # the dictionary size in its package's header
    rebuild: list  # Measurement of every contender of the rebuild
    opening: list  # Measurement of patchkit info and of the tools' decode
    digest: str  # SHA-1 of the archive that every run of patchkit apply left


@dataclass
class TreePack:
    """The figures of one tree pair."""
    bytes: int  # of both trees' files
    payload: int  # bytes of the payload that pack wrote
    pack: object  # Measurement of patchkit pack, with its verification
    unverified: object  # and without it
    seven_zip: object  # 7-Zip on the payload
    reading: object  # cat of both trees
    decoding: object  # the package's decode by the tools
    cumulative: object  # patchkit pack with a second OLD, with its verification
    info_zip: object  # patchkit pack of the pair whose NEW archive Info-ZIP made

    @property
    def floor(self):
        """7-Zip's time on the payload, the time of reading both trees and that of decoding the
        package, in seconds."""
        return self.seven_zip.wall.median + self.reading.wall.median + self.decoding.wall.median


@dataclass
class Results:
    machine: list  # (label, text)
    fixtures: dict  # facts.json
    main_mib: int
    patches: list  # Patch, the first that of the pack, growth, profiles and installer
    packing: list
    pack_sizes: dict  # name: bytes written
    tree_packs: dict  # MiB: TreePack
    scaling: dict  # MiB: Growth
    streamed: tuple  # (Measurement of patchkit apply, facts of its package)
    profiles: dict  # name: perf_profile.top_functions
    windows: dict  # or None
    installs: tuple  # (wine_installer.install_streamed's figures, facts of the package) or None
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
         f"median of {len(w['dialog'].values)} runs; a program that only shows such a window: "
         f"{w['floor'].median:.0f} ms [{w['floor'].low:.0f}–{w['floor'].high:.0f}]; Wine's "
         f"own hostname.exe, start to end: "
         f"{w['baseline'].median:.0f} ms [{w['baseline'].low:.0f}–{w['baseline'].high:.0f}]"),
        ("start to dialog visible, i686 under the 32-bit Wine",
         f"{w['dialog_largest'].median:.0f} ms "
         f"[{w['dialog_largest'].low:.0f}–{w['dialog_largest'].high:.0f}]",
         f"carrying the largest package that an installer can ({w['largest_package']:,} "
         f"bytes); carrying the benchmark's: {w['dialog_i686'].median:.0f} ms "
         f"[{w['dialog_i686'].low:.0f}–{w['dialog_i686'].high:.0f}]"),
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


def _payload_text(facts):
    return (f"payload {facts['payload']:,} bytes ({facts['payload'] / (1 << 30):.2f} GiB) in "
            f"{facts['loose_files']} loose files of 1 MiB, {facts['entries'] - 3} archive entries "
            f"of 64 KiB to 8 MiB and 3 of {facts['largest_entry'] / MIB:.0f} MiB; package "
            f"{facts['bytes']:,} bytes, dictionary {facts['dictionary'] / MIB:.0f} MiB, so a "
            f"window of {window(facts['dictionary'], facts['payload']) / MIB:.0f} MiB")


def _patch_text(patch):
    """A patch's entries, by kind, and its bytes, package and payload."""
    kinds = ", ".join(f"{count} {KIND_NAMES[kind]}" for kind, count in
                      patch.facts["kinds"].items())
    return (f"The {patch.name} patch: {patch.facts['entries']} entries ({kinds}), "
            f"{patch.facts['bytes']:,} bytes, one removal; its package {patch.package:,} bytes "
            f"(dictionary {patch.dictionary / MIB:g} MiB), payload {patch.payload:,} bytes.")


def tree_pack_lines(tree_packs):
    """patchkit pack of whole game trees beside its floor, per tree pair."""
    lines = ["## Pack of whole game trees", "",
             "`patchkit pack`, with its verification (the default), from a game tree to the "
             "tree that the mixed patch makes of it. OLD holds an archive of the fixtures and "
             "loose files; NEW the archive with the patch's entries replaced, added and removed, "
             "and the loose files with one changed, one added and one deleted. The floor: 7-Zip, "
             "as in Pack, on the payload that pack wrote (decoded from its package), `cat` "
             "of every file of both trees, and the package's decode by the tools (as in Package "
             "open). With two OLDs: the same pack, given besides OLD a second old release, "
             "OLD's files as hard links but for an older executable and a file that NEW "
             "retires; its package carries the executable and the deletion too, and its "
             "verification applies it to each OLD. By Info-ZIP: the same pair, but NEW's "
             "archive is OLD's with the patch's entries zipped in by `zip -9` and its removal "
             "deleted by `zip -d`, so that the entries it carries are deflated otherwise than "
             "the installer deflates them.", ""]
    rows = []
    for mib, t in sorted(tree_packs.items()):
        pair = f"{tree_label(mib)}; {t.bytes:,} bytes"
        rows += [(pair, f"`{t.pack.name}`", _seconds(t.pack.wall), _mib(t.pack.rss),
                  f"{t.pack.wall.median / t.floor:.2f}"),
                 ("", f"`{t.unverified.name}`", _seconds(t.unverified.wall),
                  _mib(t.unverified.rss), f"{t.unverified.wall.median / t.floor:.2f}"),
                 ("", f"`{t.seven_zip.name}` ({t.payload:,} bytes)", _seconds(t.seven_zip.wall),
                  _mib(t.seven_zip.rss), f"{t.seven_zip.wall.median / t.floor:.2f}"),
                 ("", f"`{t.cumulative.name}`", _seconds(t.cumulative.wall),
                  _mib(t.cumulative.rss), f"{t.cumulative.wall.median / t.floor:.2f}"),
                 ("", f"`{t.info_zip.name}`", _seconds(t.info_zip.wall),
                  _mib(t.info_zip.rss), f"{t.info_zip.wall.median / t.floor:.2f}"),
                 ("", f"`{t.reading.name}`", _seconds(t.reading.wall), _mib(t.reading.rss),
                  f"{t.reading.wall.median / t.floor:.2f}"),
                 ("", f"`{t.decoding.name}` of the package", _seconds(t.decoding.wall),
                  _mib(t.decoding.rss), f"{t.decoding.wall.median / t.floor:.2f}"),
                 ("", "floor: 7-Zip + cat + decode", f"{t.floor:.3f} s", "", "1.00")]
    return lines + _table(("tree pair: archive; both trees", "", "wall time", "peak memory",
                           "time / floor"), rows)


def _streamed_lines(streamed, installs, fixtures):
    """patchkit apply with the 1 GiB payload, and the i686 installer with the one over 2 GiB."""
    smallest = min(fixtures["archives"], key=int)
    measurement, facts = streamed
    lines = ["## Payloads larger than the memory budget", "",
             "Packages from `bench/make_fixtures.py`, written with Python's lzma (LZMA1, preset "
             "0), of contents that cost next to nothing to compress, decode and deflate (one "
             "seeded 4 KiB block over and over, per file): the figures are the engine's own "
             "overhead and its memory, not the codecs' work. Each is applied to the game with "
             f"the {smallest} MiB archive, whose entries are copied.", "",
             f"`patchkit apply`: {_payload_text(facts)}.", ""]
    lines += _table(("", "wall time", "peak memory"),
                    [(f"`{measurement.name}`", _seconds(measurement.wall),
                      _mib(measurement.rss))])
    if installs:
        run, facts = installs
        lines += [f"patcher.exe i686 under the 32-bit Wine (scripts/setup-wine32), whose i386 "
                  f"side runs on an emulated CPU (qemu-i386): {_payload_text(facts)}. One run; "
                  "the peak working set is Wine's figure for the emulator's process, translated "
                  "code included.", ""]
        lines += _table(("", "figure"), [
            ("start to success", f"{run['done_ms'] / 1000:.1f} s" if run["done_ms"]
             else f"no success; ended after {run['wall']:.0f} s"),
            ("exit code", "none" if run["exit_code"] is None else f"{run['exit_code']:.0f}"),
            ("peak working set", f"{run['peak_bytes'] / MIB:.1f} MiB" if run["peak_bytes"]
             else "not reported"),
            ("stamp and rebuilt archive (zipfile.testzip, entry count)",
             run["failure"] or "written, whole"),
        ])
    return lines


def _slopes(scaling):
    gib = float(1 << 30)
    series = {"patchkit apply": lambda g: g.apply,
              "patchkit apply, copies only": lambda g: g.copies,
              "cp": lambda g: g.cp,
              "cp, then mv over": lambda g: g.replace}
    return {name: slope([(g.bytes / gib, pick(g).wall.median) for g in scaling.values()])
            for name, pick in series.items()}


def _profile(title, rows):
    if not rows:
        return [f"{title}: no profile (perf could not record here).", ""]
    return [f"{title} (perf, share of the samples):", ""] + _table(
        ("share", "module", "function"), [(f"{p:.1f}%", m, f"`{f}`") for p, m, f in rows])


def _threads(rows):
    if not rows:
        return ["Threads: no profile (perf could not record here).", ""]
    return ["Its threads in one run (perf; times from the run's first sample):", ""] + _table(
        ("thread", "most sampled function", "from", "to", "CPU time"),
        [(name, f"`{function}`", f"{first:.2f} s", f"{last:.2f} s", f"{cpu:.2f} s")
         for name, function, first, last, cpu in rows])


DECODE = "sha1sum + xz --format=lzma -dc"
INFO_ZIP = "Info-ZIP: zip -9, zip -d"
DEFLATE_1 = "floor: zlib -9 of the new entries, 1 thread"
DEFLATE_2 = "floor: zlib -9 of the new entries, 2 threads"
CUT = "patchkit apply, its writes in 256 KiB pieces"
COPIES, REPLACE = "copies only", "cp, then mv"  # of the growth's runs on the main archive
LATE = "copies only, later"
REBUILD_PARTS = [  # (label, figure) of the rebuild's parts
    ("`patchkit apply`, the whole run", "patchkit apply"),
    ("the same with its writes in 256 KiB pieces (bench/write_pieces.c)", CUT),
    (f"the package's decode by the tools (`{DECODE}`)", DECODE),
    ("package open: SHA-1 and LZMA decode of the payload (`patchkit info`)", "patchkit info"),
    ("the same run with a package that only rebuilds the archive: its copies", COPIES),
    ("the same, started 1.5 s after its game was copied", LATE),
    ("floor: the new entries deflated at level 9, one thread", DEFLATE_1),
    ("floor: the same on two threads", DEFLATE_2),
    ("floor: cp of the archive", "floor: cp of the archive"),
    ("floor: cp, then mv over the old archive", REPLACE),
    (f"`{INFO_ZIP}`", INFO_ZIP),
]


def _in_order_line(patch, t, cores, first):
    """A bullet: the in-order floor of `patch`'s rebuild with its parts, its run beside it, and
    each limit on that run beside the floor. `t`: the patch's figures by name; `first`: whether
    the targets without a patch's name are this patch's."""
    apply, open_, tools, zip_ = t["patchkit apply"], t["patchkit info"], t[DECODE], t[INFO_ZIP]
    best = in_order_floor(open_, t[DEFLATE_1], t[COPIES], cores)
    limits = [("the slower of Info-ZIP and the package's decode", max(zip_, tools),
               f"1.0 × max({zip_:.3f}, {tools:.3f}) s")]
    if first:
        cp, deflate2 = t["floor: cp of the archive"], t[DEFLATE_2]
        limits = [("the package's decode", 1.25 * tools, f"1.25 × {tools:.3f} s"),
                  ("Info-ZIP", 0.95 * zip_, f"0.95 × {zip_:.3f} s"),
                  ("cp + zlib -9", 1.15 * (cp + deflate2),
                   f"1.15 × ({cp:.3f} + {deflate2:.3f}) s")] + limits
    above = [f"{name} ({text} = {limit:.3f} s)" for name, limit, text in limits if best > limit]
    below = [f"{name} ({text} = {limit:.3f} s)" for name, limit, text in limits
             if best <= limit]
    return (f"- The {patch.name} patch: max({open_:.3f}, ({open_:.3f} + {t[DEFLATE_1]:.3f}) / "
            f"{cores}) + {t[COPIES]:.3f} = {best:.3f} s. It takes {apply:.3f} s"
            + (f", {apply - best:.3f} s more. " if apply > 1.02 * best else ", about that. ")
            + (f"That shortest time is above the limit against {' and against '.join(above)}: "
               "no run that does this work in this order meets "
               + ("it" if len(above) == 1 else "them") + ". " if above else "")
            + (f"It is within the limit against {' and against '.join(below)}." if below
               else "")).rstrip()


def _rebuild_lines(r, unmet):
    """The rebuild's parts with each patch, its shortest time in the order its work must come,
    each limit beside that, and what would close the gap of each target in `unmet`."""
    cores = int(next(text for label, text in r.machine if label == "Cores"))
    main = r.scaling[r.main_mib]
    shared = {COPIES: main.copies.wall.median, REPLACE: main.replace.wall.median,
              LATE: main.late.wall.median}
    each = [{**shared, **{m.name: m.wall.median for m in p.rebuild + p.opening}}
            for p in r.patches]
    first, named = r.patches[0], each[0]
    open_ = named["patchkit info"]
    tools, zip_, cp = named[DECODE], named[INFO_ZIP], named["floor: cp of the archive"]
    deflate1, deflate2 = named[DEFLATE_1], named[DEFLATE_2]
    move = main.replace.wall.median - main.cp.wall.median
    overlapped = max(open_, (open_ + deflate1 + cp) / cores) + move
    runs = {m.name: m for m in first.rebuild}
    reporting = next(text for label, text in r.machine
                     if label == "Memory handed back to the host").startswith("free blocks")
    lines = ["### Archive rebuild", ""] + _table(
        ("part", *(f"{p.name} patch" for p in r.patches)),
        [(label, *(f"{t[figure]:.3f} s" for t in each)) for label, figure in REBUILD_PARTS])
    lines += [
        "The run decodes the payload on a thread of its own while its other threads deflate "
        "the new entries as their bytes come, but it can copy the old entries only once the "
        "archive's record is decoded to its end, as the removals close the record. On these "
        f"{cores} cores it can therefore take no less than the decode, or the decode and the "
        "deflating shared over the cores where that is longer, followed by the copies: its "
        "in-order floor.", ""]
    lines += [_in_order_line(p, t, cores, p is first) for p, t in zip(r.patches, each)] + [""]
    late, copies = shared[LATE], shared[COPIES]
    apply = runs["patchkit apply"].wall.median
    late_floor = in_order_floor(open_, deflate1, late, cores)
    lines += [
        "The zip writer writes 1 MiB at a time, and on Linux a file is handed to the system "
        "256 KiB at a time: the page cache takes pages as large as a write, and large pages "
        "come from large free blocks. With every write cut into 256 KiB pieces from outside "
        f"(bench/write_pieces.c) the run with the {first.name} patch takes "
        f"{_seconds(runs[CUT].wall)}, beside {_seconds(runs['patchkit apply'].wall)}."
        + (" This machine hands free memory back to its host (see Machine), about 2 s after "
           "it was freed; memory taken after that must be supplied again by the host, which "
           "shows in the kernel's copy into the page cache (`copy_folio_from_iter_atomic`, "
           "profiles below). The run's copies write the whole archive into the page cache once "
           "the payload is decoded, seconds after the preparation freed the memory of the "
           "game before; the run that only copies starts at once and takes memory freed a "
           f"moment before: {copies:.3f} s, and {late:.3f} s when it starts 1.5 s after its "
           f"game was copied. With that figure for the copies, the {first.name} patch's "
           f"in-order floor is {late_floor:.3f} s, and the run takes {apply / late_floor:.2f} "
           "× that."
           if reporting else ""), ""]
    lines += _threads(r.profiles.get("patchkit apply threads"))
    lines += _profile(f"`patchkit apply`, {first.name} patch", r.profiles.get("patchkit apply"))
    run_text = f"the run takes {apply / tools:.2f} × the decode and {apply / zip_:.2f} × Info-ZIP"
    closing = [
        ("archive rebuild vs the package's decode",
         f"- Against the package's decode (limit 1.25): {run_text}; with the old entries "
         f"first, no less than {overlapped / tools:.2f} × the decode."),
        ("archive rebuild vs Info-ZIP",
         f"- Against Info-ZIP (limit 0.95): the decode alone takes {open_ / zip_:.2f} × "
         f"Info-ZIP's time; {run_text}; with the old entries first, no less than "
         f"{overlapped / zip_:.2f} × Info-ZIP"
         + (". Beyond that only a payload that decodes faster closes it: another codec, or "
            "streams that both cores decode at once — format changes; patchkit's decode "
            f"already takes {open_ / tools:.2f} × the tools' (Package open)."
            if overlapped > 0.95 * zip_ else ", within the limit.")),
        ("archive rebuild vs cp + zlib -9",
         "- Against cp + zlib -9 on two threads (limit 1.15): "
         + (f"the limit ({1.15 * (cp + deflate2):.3f} s) is below the decode alone "
            f"({open_:.3f} s). The floor leaves out the decode that the package's format "
            "requires; no run that decodes the payload meets it."
            if 1.15 * (cp + deflate2) < open_ else "the decode and the copies after it, as "
            "above.")),
    ]
    bullets = [text for target, text in closing if any(t.startswith(target) for t in unmet)]
    overlap = [
        "Why the copies cannot start while the payload is decoded: the rebuilt archive holds "
        "the record's new entries first, in record order, then the old entries; where the "
        "first old entry goes is the sum of every new entry's header and deflated size, known "
        "only once the last new entry is deflated, and its bytes are among the last that the "
        "decode gives (the archive's record is the whole of both patches' payloads). The "
        "removals are no obstacle: they follow the last entry directly. Copying earlier would "
        "put the old entries first, or leave a gap, and change the archive's bytes, which must "
        "stay what they are. Copied ahead, the old entries would have to be moved afterwards, "
        "which is the copy again. Had they come first: "
        f"max({open_:.3f}, ({open_:.3f} + {deflate1:.3f} + {cp:.3f}) / {cores}) + {move:.3f} = "
        f"{overlapped:.3f} s at best with the {first.name} patch, only the move over the old "
        f"archive and its flush (cp then mv, less cp: {move:.3f} s) following the decode.",
        ""]
    return lines + overlap + bullets + [""]


def _where_time_goes(r):
    """For every target not met: the figures around it, a profile, and what would close it."""
    unmet = {c.target for c in r.checks if not c.met}
    if not unmet:
        return []
    lines = ["## Where the time goes, for the targets not met", ""]
    if any(t.startswith("archive rebuild") for t in unmet):
        lines += _rebuild_lines(r, unmet)
    if any(t.startswith("rebuild time's slope") for t in unmet):
        s = _slopes(r.scaling)
        copies = s["patchkit apply, copies only"] / s["cp, then mv over"]
        lines += ["### Growth with the archive", "",
                  f"Slopes (s/GiB): the whole run {s['patchkit apply']:.3f}; its copies alone "
                  f"{s['patchkit apply, copies only']:.3f}; cp {s['cp']:.3f}; cp to a staging "
                  f"name moved over the old archive {s['cp, then mv over']:.3f}. The rebuild "
                  "writes a new archive beside the old one and moves it over the old one, as "
                  "the commit requires; removing the old archive's blocks then costs the file "
                  "system time that grows with its size, which cp into a new file never pays. "
                  f"The copies alone grow {copies:.2f} × as fast as cp moved over"
                  + (": the rest is in the run's own writes into the page cache (see Archive "
                     "rebuild). What would close it: beyond those, "
                     if copies > 1.1 else ". What would close it: ")
                  + "nothing within the commit's replace, whose fair floor is the last of "
                  "these slopes.", ""]
    if any(t.startswith("patchkit pack") for t in unmet):
        sizes = r.pack_sizes
        lines += ["### Pack", "",
                  "7-Zip's LZMA encoder is the same C code as patchkit's (both built from "
                  "Debian's 7zip source), at the same settings (level 9: bt4 match finder, "
                  "64 fast bytes; lc3 lp0 pb2; two threads): their outputs are "
                  f"{abs(sizes['patchkit pack --no-verify'] - sizes['7z a -m0=lzma -mx9 -mmt2']):,}"
                  " bytes apart. patchkit's time is the encoder's match finder (profile below). "
                  "What would close it: finding where 7-Zip's driver of the encoder saves time "
                  "(its binary carries no symbols to profile) — not found yet.", ""]
        lines += _profile("`patchkit pack --no-verify`",
                          r.profiles.get("patchkit pack --no-verify"))
    if any(t.startswith("pack's") for t in unmet):
        largest = max(r.tree_packs)
        t = r.tree_packs[largest]
        verification = t.pack.wall.median - t.unverified.wall.median
        comparing = t.unverified.wall.median - t.seven_zip.wall.median
        lines += ["### Pack of whole game trees", "",
                  f"On the {tree_label(largest)} tree pair, `patchkit pack` takes "
                  f"{t.pack.wall.median:.3f} s and {t.pack.rss.median / MIB:.1f} MiB; 7-Zip "
                  f"encodes its payload in {t.seven_zip.wall.median:.3f} s and "
                  f"{t.seven_zip.rss.median / MIB:.1f} MiB, and both trees are read in "
                  f"{t.reading.wall.median:.3f} s. Without its verification pack takes "
                  f"{t.unverified.wall.median:.3f} s "
                  f"({t.unverified.wall.median / t.floor:.2f} × the floor): the same encoder as "
                  f"7-Zip's, and {comparing:.3f} s of reading and comparing the trees and writing "
                  "the payload to a file and back. The verification takes the other "
                  f"{verification:.3f} s, of which the floor has the package's decode "
                  f"({t.decoding.wall.median:.3f} s): it runs the installer's engine on OLD's "
                  "folder, and checks each file that the engine writes against NEW's as it is "
                  "written, writing nothing to disk; so it also reads OLD's archive and NEW's "
                  "again and deflates the new entries as the installer does. Its cost follows "
                  "the archives that the patch touches, not the game.", ""]
        lines += _profile(f"`patchkit pack`, {tree_label(largest)} tree pair",
                          r.profiles.get("patchkit pack, tree pair"))
    if r.windows and any(t.startswith("installer size") for t in unmet):
        w = r.windows
        lines += ["### Installer size", "",
                  "Code and data of the i686 patcher.exe by where they come from (from the "
                  "linker's map; sections .text, .rdata, .data, .eh_frame):", ""]
        lines += _table(("from", "bytes"), [(name, f"{size:,}")
                                             for name, size in w["size_by_library"][:10]])
        lines += ["libstdc++ is mostly std::string and the exceptions' message strings; "
                  "libengine is the install engine, the payload's streamed decode and the "
                  "threads that deflate ahead included; zlib "
                  "carries deflate for the new entries and inflate, which minizip's reader "
                  "links although raw reads never call it; winpthread is what libstdc++'s "
                  "POSIX thread model needs for its own locks. What would close it: a zip "
                  "reader of our own (no inflate, no minizip), and an installer whose code "
                  "does without std::string and libstdc++'s exceptions — rewrites of working "
                  "code, left for a decision.", ""]
    if r.windows and any(t.startswith("installer start") for t in unmet):
        w = r.windows
        lines += ["### Start to dialog", "",
                  f"A program that only shows a dialog-class window with the installer's title "
                  f"(bench/dialog_floor.c) takes {w['floor'].median:.0f} ms "
                  f"[{w['floor'].low:.0f}–{w['floor'].high:.0f}] under the same Wine, and "
                  f"Wine's hostname.exe {w['baseline'].median:.0f} ms from start to end; "
                  f"patcher.exe takes {w['dialog'].median:.0f} ms. What would close it: "
                  "little on the patcher's side, whose start-up is its resources, the "
                  "registry lookups and the dialog itself; the rest is Wine's start of a "
                  "windowed process on this machine.", ""]
    return lines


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
              "Seeded, made by `bench/make_fixtures.py`. Archives: "
              + ", ".join(f"{m} MiB ({a['bytes']:,} bytes, {a['entries']} entries)"
                          for m, a in sorted(f["archives"].items(), key=lambda a: int(a[0])))
              + ". " + " ".join(_patch_text(p) for p in r.patches), ""]
    lines += [f"## Archive rebuild ({r.main_mib} MiB archive, {main['entries']} entries)", "",
              "The same work for each: the patch's new entries deflated at level 9, the removal, "
              "the rest copied. `patchkit apply` also checks and decodes the package and writes "
              "the stamp. Every run of `patchkit apply`, its writes whole or in pieces, left "
              "the same archive, whose SHA-1 is given to compare runs by.", ""]
    for p in r.patches:
        lines += [f"### The {p.name} patch", ""]
        lines += _table(("", "wall time", "peak memory", "time / patchkit apply"),
                        _versus(p.rebuild, "patchkit apply"))
        lines += [f"SHA-1 of the rebuilt archive: `{p.digest}`", ""]
    lines += ["## Package open", "",
              "`patchkit info` checks the SHA-1 and decodes the payload (and lists the patch's "
              "names); the tools do the same on the same bytes.", ""]
    rows = [(f"{p.name} patch" if i == 0 else "", *row)
            for p in r.patches for i, row in enumerate(_versus(p.opening, "patchkit info"))]
    lines += _table(("patch", "", "wall time", "peak memory", "time / patchkit info"), rows)
    lines += ["## Pack", "",
              f"patchkit from the two trees whose difference is the {r.patches[0].name} patch's "
              "payload (without its verification step); 7-Zip and xz from the payload file.", ""]
    rows = [row + (f"{r.pack_sizes[m.name]:,}",) for row, m in
            zip(_versus(r.packing, "patchkit pack --no-verify"), r.packing)]
    lines += _table(("", "wall time", "peak memory", "time / patchkit pack", "output bytes"), rows)
    lines += tree_pack_lines(r.tree_packs)
    lines += ["## Growth with the archive", "",
              f"`patchkit apply` of the {r.patches[0].name} patch, and of a package that only "
              "rebuilds the archive: its copies.", ""]
    rows = [(f"{mib} MiB", _seconds(g.apply.wall), _mib(g.apply.rss), _seconds(g.copies.wall),
             _seconds(g.cp.wall), _seconds(g.replace.wall))
            for mib, g in sorted(r.scaling.items())]
    lines += _table(("archive", "patchkit apply", "its peak memory",
                     "patchkit apply, copies only", "cp", "cp, then mv over the old archive"),
                    rows)
    slopes = _slopes(r.scaling)
    lines += ["Least-squares slopes, s/GiB: " + ", ".join(
        f"{name} {value:.3f}" for name, value in slopes.items())
        + f" (apply / cp: {slopes['patchkit apply'] / slopes['cp']:.2f}).", ""]
    lines += _streamed_lines(r.streamed, r.installs, r.fixtures)
    if r.windows:
        apply = next(m for m in r.patches[0].rebuild if m.name == "patchkit apply")
        lines += _windows_lines(r.windows, apply)
    lines += ["## Targets", ""]
    rows = [(c.target, c.figure, c.value_text, c.limit_text, "met" if c.met else "**not met**")
            for c in r.checks]
    lines += _table(("target", "figures", "value", "limit", ""), rows)
    lines += _where_time_goes(r)
    with open(path, "w") as out:
        out.write("\n".join(lines))
