"""The commands that the benchmark sets side by side, each as (name, argument list). Paths
come in through `Paths`; every rebuild leaves its result on disk (fsync), as
`patchkit apply` does, so that none is timed without its write-back."""
import os
import shlex
from dataclasses import dataclass


@dataclass
class Paths:
    patchkit: str
    libzip_update: str
    deflate_floor: str
    write_pieces: str  # the LD_PRELOAD library that splits writes
    seven_zip: str
    update: str  # the new entries as files
    update_list: str
    removal: str  # the removed entry's name
    package: str
    stream: str  # the package's LZMA stream as a .lzma file
    payload: str
    work_archive: str  # where the peers' archive is rebuilt
    game: str  # the game folder that patchkit apply rebuilds
    pack_old: str
    pack_new: str


def _shell(script):
    return ["sh", "-ec", script]


def rebuilds(p, archive):
    """The archive rebuild by patchkit (also with its writes split, see write_pieces.c) and by
    its peers, and the floors, on `archive`."""
    q = shlex.quote
    work, update, names, removal = q(p.work_archive), q(p.update), q(p.update_list), q(p.removal)
    apply = [p.patchkit, "apply", "--answer=yes", p.package, p.game]
    return [
        ("patchkit apply", apply),
        ("patchkit apply, its writes in 256 KiB pieces",
         ["env", f"LD_PRELOAD={p.write_pieces}", *apply]),
        ("Info-ZIP: zip -9, zip -d",
         _shell(f"cd {update} && zip -9 -q {work} -@ < {names} && zip -d -q {work} {removal}"
                f" && sync {work}")),
        ("libzip: replace, delete, close",
         _shell(f"{q(p.libzip_update)} {work} {update} {names} {removal} && sync {work}")),
        ("7-Zip: u -mx9, d",
         _shell(f"cd {update} && {q(p.seven_zip)} u -tzip -mx9 {work} @{names} >/dev/null"
                f" && {q(p.seven_zip)} d -tzip {work} {removal} >/dev/null && sync {work}")),
        ("floor: cp of the archive", copy(p, archive)),
        ("floor: zlib -9 of the new entries, 1 thread",
         [p.deflate_floor, "1", p.update, p.update_list]),
        ("floor: zlib -9 of the new entries, 2 threads",
         [p.deflate_floor, "2", p.update, p.update_list]),
    ]


def copy(p, archive):
    """`cp` of `archive` to the work archive, flushed."""
    q = shlex.quote
    return _shell(f"cp {q(archive)} {q(p.work_archive)} && sync {q(p.work_archive)}")


def copy_and_replace(archive, target):
    """`cp` of `archive` beside `target`, flushed, then moved over `target`, flushed."""
    q = shlex.quote
    staged = target + ".copy"
    return _shell(f"cp {q(archive)} {q(staged)} && sync {q(staged)} && mv {q(staged)} {q(target)}"
                  f" && sync {q(os.path.dirname(target))}")


def opens(p):
    """Opening the package: patchkit's check and decode, and the same work by the tools."""
    return [
        ("patchkit info", [p.patchkit, "info", p.package]),
        ("sha1sum + xz --format=lzma -dc", decode(p.package, p.stream)),
    ]


def seven_zip_lzma(p, payload, out):
    """7-Zip's LZMA at level 9 on two threads: `payload` into the new archive `out`."""
    return [p.seven_zip, "a", "-m0=lzma", "-mx9", "-mmt2", out, payload]


def packs(p, outputs):
    """Packing the payload: patchkit from the trees, 7-Zip and xz from the payload file.
    `outputs` maps each name to the file it writes."""
    q = shlex.quote
    return [
        ("patchkit pack --no-verify",
         [p.patchkit, "pack", "--old", p.pack_old, "--new", p.pack_new, "--version", "2",
          "--no-verify", "-o", outputs["patchkit pack --no-verify"]]),
        ("7z a -m0=lzma -mx9 -mmt2",
         seven_zip_lzma(p, p.payload, outputs["7z a -m0=lzma -mx9 -mmt2"])),
        ("xz --format=lzma -9",
         _shell(f"xz --format=lzma -9 -c {q(p.payload)} > {q(outputs['xz --format=lzma -9'])}")),
    ]


def tree_pack(p, olds, new, out, verify=True):
    """`patchkit pack` of the game trees `olds` (one or a list) to `new` into `out`, with its
    verification unless told not to."""
    olds = [olds] if isinstance(olds, str) else olds
    return [p.patchkit, "pack", *(a for old in olds for a in ("--old", old)), "--new", new,
            "--version", "2", "-o", out, *([] if verify else ["--no-verify"])]


def decode(package, stream):
    """The package's decode by the tools: its SHA-1, and its LZMA stream (`stream`, see
    benchmark.unpack_stream) decoded."""
    q = shlex.quote
    return _shell(f"sha1sum {q(package)} >/dev/null && xz --format=lzma -dc {q(stream)} >/dev/null")


def read_trees(old, new):
    """Every file of the trees `old` and `new` read once, to /dev/null."""
    q = shlex.quote
    return _shell(f"find {q(old)} {q(new)} -type f -exec cat {{}} + >/dev/null")
