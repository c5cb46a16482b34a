#!/usr/bin/env python3
"""Writes the benchmark's fixtures into OUT, the same bytes for the same options:

  archive-<MiB>.zip   the game's archive at each size: text, compressible binary and
                      incompressible entries, stored and deflated, mixed-case names in nested
                      folders; each size is a prefix of the next (the same first entries)
  patches/<name>/     each patch (see PATCHES), made against every archive size:
    update/, update.list  its new entries as files (replacing entries of every archive size,
                      and new ones), and their names in record order
    removal.txt       the one entry that it removes
    pack/old, pack/new  two game trees whose difference is exactly that patch
  trees/<MiB>/old, trees/<MiB>/new  for each size of --tree-mib, a whole game tree with that
                      archive and loose files, and the tree that the mixed patch makes of it: its
                      archive's entries replaced, added and removed, a loose file changed, one
                      added and one deleted; a file that both trees hold is one file linked
                      into both, as is the archive of OLD with archive-<MiB>.zip
  trees/<MiB>/new-info-zip  the same NEW, its archive made as a publisher makes it with
                      Info-ZIP: OLD's archive with the patch's entries zipped in at level 9
                      (`zip -9`) and its removal deleted (`zip -d`)
  game/               the game's loose files, into which an archive is copied for a run
  streamed-<MiB>.pkg  at each size, a package whose payload of that size is decoded as a stream
                      (see streamed_records): loose files, and new entries of the game's
                      archive both small and far larger than the run's budget, of contents
                      that cost next to nothing to compress, decode and deflate
  facts.json          what the benchmark needs to know about all of these

Nothing is written again when OUT already holds the fixtures for the same options.

usage: make_fixtures.py OUT [--seed N] [--archive-mib 100,400,1600] [--patch-entries 230]
                            [--patch-mib 30] [--compressible-entries 233]
                            [--compressible-mib 100] [--streamed-mib 1024,2080]
                            [--tree-mib 400,1600]
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import subprocess
import zlib

from fixture_content import BINARY, NOISE, TEXT, ContentMaker, repeated
from patcherlib import game_trees, lzma_package
from zip_writer import DEFLATED, STORED, ZipWriter, stored_entries

ARCHIVE_NAME = "data/assets.zip"
MIB = 1 << 20
FOLDERS = {
    TEXT: [("scripts", "Quests", "lua"), ("Maps", "North", "TXT"), ("Config", "ui", "ini")],
    BINARY: [("Textures", "Terrain", "TGA"), ("Models", "Characters", "msh"),
             ("textures", "UI", "Dds")],
    NOISE: [("SOUNDS", "Ambient", "Wav"), ("Music", "themes", "ogg"), ("Video", "Intro", "BIK")],
}
KIND_SHARE = {TEXT: 0.15, BINARY: 0.25, NOISE: 0.60}  # of the archive's entries
# Each patch by the name of its folder: the key of its seeded choices and contents, and the
# share of its entries of each kind. The mixed patch is mostly incompressible, as a patch of
# sounds and videos is; the compressible one is meshes and images, and a few scripts.
PATCHES = {"mixed": ("patch", {TEXT: 0.17, BINARY: 0.17, NOISE: 0.66}),
           "compressible": ("compressible", {TEXT: 0.15, BINARY: 0.85})}
STORED_SHARE = {TEXT: 0.10, BINARY: 0.0, NOISE: 0.85}
LARGE_EVERY = 150  # every so many entries, one large stored video


def pick(rng, shares):
    return rng.choices(list(shares), weights=list(shares.values()))[0]


def old_entries(seed, largest):
    """The archive's entries in order, endlessly: (name, kind, stored, size); folders first
    where they appear, with kind None and size 0."""
    seen = set()
    for i in range(1 << 30):
        rng = random.Random(f"{seed}/entry/{i}")
        if i % LARGE_EVERY == LARGE_EVERY - 1:
            kind, (top, sub, ext) = NOISE, ("Video", "Cutscenes", "bik")
            size, stored = rng.randint(largest * 4, largest * 8), True
        else:
            kind = pick(rng, KIND_SHARE)
            top, sub, ext = rng.choice(FOLDERS[kind])
            size = int(2 ** rng.uniform(11, largest.bit_length() - 1))
            stored = rng.random() < STORED_SHARE[kind]
        folder = f"{top}/{sub}/"
        if folder not in seen:
            seen.add(folder)
            yield folder, None, True, 0
        yield f"{folder}{sub[:3]}_{i:05d}.{ext}", kind, stored, size


def stored_form(content, stored):
    if stored:
        return STORED, content
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    return DEFLATED, compressor.compress(content) + compressor.flush()


def write_archives(out, seed, sizes_mib, maker):
    """Writes archive-<MiB>.zip for every size; returns, per size, its entries as
    (name, stored size, kind, size) and its byte count."""
    largest = max(4096, min(2 * MIB, min(sizes_mib) * MIB // 64))
    writers = {mib: ZipWriter(os.path.join(out, f"archive-{mib}.zip")) for mib in sizes_mib}
    listed = {mib: [] for mib in sizes_mib}
    for name, kind, stored, size in old_entries(seed, largest):
        growing = [mib for mib, w in writers.items() if w.size() < mib * MIB]
        if not growing:
            break
        content = maker.make(name, kind, size) if kind else b""
        method, data = stored_form(content, stored)
        crc = zlib.crc32(content)
        for mib in growing:
            writers[mib].add(name, method, crc, size, data)
            listed[mib].append((name, len(data), kind, size))
    result = {}
    for mib, writer in writers.items():
        result[mib] = {"path": f"archive-{mib}.zip", "bytes": writer.size(), "entries": listed[mib]}
        writer.close()
    return result


def plan_patch(seed, key, shares, smallest_entries, count, total):
    """A patch of `count` entries and `total` bytes, its kinds drawn by `shares` with the
    choices seeded by `key`: (name, kind, size) in record order, and the removed name.
    Replaced entries and the removal come from the smallest archive, so they are in every
    archive."""
    rng = random.Random(f"{seed}/{key}")
    files = [name for name, _, _, _ in smallest_entries if not name.endswith("/")
             and not name.startswith("Video/Cutscenes/")]
    replaced = min(count * 2 // 3, len(files) - 1)
    chosen = rng.sample(files, replaced + 1)
    removal = chosen.pop()
    chosen.sort(key=files.index)
    names = chosen + [f"Patch/{rng.choice(['Fixes', 'NEW', 'maps'])}/Add_{j:04d}."
                      f"{rng.choice(['Dat', 'lua', 'TGA', 'wav'])}"
                      for j in range(count - replaced)]
    weights = [rng.uniform(0.2, 1.8) for _ in names]
    scale = total / sum(weights)
    plan = [(name, pick(rng, shares), max(1, int(w * scale)))
            for name, w in zip(names, weights)]
    return plan, removal


def add_stored(writer, name, content):
    """Adds `content` to `writer` as a stored entry."""
    writer.add(name, STORED, zlib.crc32(content), len(content), content)


def write_zip(path, entries):
    """A stored archive of (name, content) pairs."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    writer = ZipWriter(path)
    for name, content in entries:
        add_stored(writer, name, content)
    writer.close()


def write_game(out, maker):
    """Writes the game; returns its loose files (name: content), the stamp left out."""
    loose = {"qh.exe": b"MZ" + maker.make("qh.exe", BINARY, 60000),
             "data/game.ini": b"[game]\r\nspeed=1\r\n"}
    game_trees.plant(os.path.join(out, "game"), {**loose, "curver.txt": b"1\r\n"})
    return loose


def write_patch(folder, key, plan, removal, removal_content, loose, maker):
    """Writes into `folder` the files of the patch `plan` whose contents `key` seeds, and its
    pack pair, both with the game's `loose` files; returns its new entries as (name,
    content)."""
    update = [(name, maker.make(f"{key}/{name}", kind, size)) for name, kind, size in plan]
    game_trees.plant(os.path.join(folder, "update"), dict(update))
    with open(os.path.join(folder, "update.list"), "w") as f:
        f.write("".join(name + "\n" for name, _ in update))
    with open(os.path.join(folder, "removal.txt"), "w") as f:
        f.write(removal + "\n")
    for side, entries in (("old", [(removal, removal_content)]), ("new", update)):
        game_trees.plant(os.path.join(folder, "pack", side), loose)
        write_zip(os.path.join(folder, "pack", side, ARCHIVE_NAME), entries)
    return update


def write_patched(path, archive, update, removal):
    """Writes at `path` the archive that the patch makes of `archive`: each of `update`'s
    (name, content) stored in place of the entry of that name, or after the others where there
    is none; `removal` left out; every other entry copied as it is stored."""
    replacing = dict(update)
    writer = ZipWriter(path)
    for name, method, crc, size, stored in stored_entries(archive):
        if name in replacing:
            add_stored(writer, name, replacing.pop(name))
        elif name != removal:
            writer.add(name, method, crc, size, stored)
    for name, content in replacing.items():
        add_stored(writer, name, content)
    writer.close()


def link(source, target):
    """Makes `target` a hard link of `source`, making its folders."""
    os.makedirs(os.path.dirname(target), exist_ok=True)
    os.link(source, target)


def write_tree_pair(root, archive, update, removal, old_loose, new_loose):
    """Writes root/old, a game tree of the loose files `old_loose` (name: content) and
    `archive`, and root/new, what the patch makes of it: the loose files `new_loose` and the
    patched archive (see write_patched). A file that both trees hold byte for byte is written
    once and linked into both. Returns the bytes of both trees' files."""
    old, new = os.path.join(root, "old"), os.path.join(root, "new")
    shared = {name for name, content in new_loose.items() if old_loose.get(name) == content}
    game_trees.plant(old, old_loose)
    game_trees.plant(new, {name: content for name, content in new_loose.items()
                           if name not in shared})
    for name in shared:
        link(os.path.join(old, name), os.path.join(new, name))
    link(archive, os.path.join(old, ARCHIVE_NAME))
    write_patched(os.path.join(new, ARCHIVE_NAME), archive, update, removal)
    return sum(os.path.getsize(os.path.join(folder, name))
               for side in (old, new) for folder, _, names in os.walk(side) for name in names)


def write_info_zip_new(root, archive, update, removal):
    """Writes root/new-info-zip: root/new's files linked, but for the archive, which Info-ZIP
    makes of `archive` with the patch's `update` (name, content) and `removal`."""
    new, target = os.path.join(root, "new"), os.path.join(root, "new-info-zip")
    for folder, _, names in os.walk(new):
        for name in names:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, new)
            if relative != ARCHIVE_NAME:
                link(path, os.path.join(target, relative))
    staging = os.path.join(root, "info-zip-update")
    game_trees.plant(staging, dict(update))
    ours = os.path.abspath(os.path.join(target, ARCHIVE_NAME))
    shutil.copyfile(archive, ours)
    subprocess.run(["zip", "-q", "-X", "-9", ours, *(name for name, _ in update)], cwd=staging,
                   check=True)
    subprocess.run(["zip", "-q", "-d", ours, removal], check=True)
    shutil.rmtree(staging)


def write_trees(out, sizes_mib, update, removal, loose, maker):
    """Writes the tree pair of each archive size in `sizes_mib` (see write_tree_pair), whose
    loose files go from `loose` to those of the patched game: the executable changed, the
    settings kept, a video's settings deleted and the patch's notes added. Returns their
    facts."""
    old_loose = {**loose, "data/video.ini": b"[video]\r\nintro=1\r\n"}
    new_loose = {**loose, "qh.exe": b"MZ" + maker.make("patch/qh.exe", BINARY, 61000),
                 "Patch/notes.txt": maker.make("patch/notes.txt", TEXT, 20000)}
    trees = {}
    for mib in sizes_mib:
        root = os.path.join("trees", str(mib))
        trees[str(mib)] = {
            "old": os.path.join(root, "old"), "new": os.path.join(root, "new"),
            "new_info_zip": os.path.join(root, "new-info-zip"),
            "bytes": write_tree_pair(os.path.join(out, root),
                                     os.path.join(out, f"archive-{mib}.zip"), update, removal,
                                     old_loose, new_loose)}
        write_info_zip_new(os.path.join(out, root), os.path.join(out, f"archive-{mib}.zip"),
                           update, removal)
    return trees


def streamed_records(seed, mib):
    """The records of a payload (version 2) whose contents are `mib` MiB, as (loose files,
    archive entries), each content a (size, pieces) pair: a sixteenth in loose files of 1 MiB;
    a quarter in entries of 64 KiB to 8 MiB, which the run deflates on its workers; the rest in
    three entries, which it deflates as streams, each followed by a third of the small ones."""
    rng = random.Random(f"{seed}/streamed/{mib}")
    content = lambda key, size: (size, repeated(seed, key, size))  # noqa: E731
    loose = [(f"streamed\\loose_{i:04d}.bin", content(f"loose/{i}", MIB))
             for i in range(mib // 16)]
    small_sizes = []
    while sum(small_sizes) < mib * MIB // 4:
        small_sizes.append(rng.randint(64 << 10, 8 * MIB))
    rest = (mib - len(loose)) * MIB - sum(small_sizes)
    big = [rest // 3, rest // 3, rest - 2 * (rest // 3)]
    entries = []
    for i in range(3):
        entries.append((f"Streamed/Large/large_{i}.bin", content(f"large/{i}", big[i])))
        entries += [(f"Streamed/Small/small_{j:04d}.bin", content(f"small/{j}", size))
                    for j, size in enumerate(small_sizes) if j % 3 == i]
    return loose, entries


def write_streamed(out, seed, mib):
    """Writes streamed-<mib>.pkg; returns its facts."""
    path = f"streamed-{mib}.pkg"
    archive = ARCHIVE_NAME.replace("/", "\\")

    def pieces():
        loose, entries = streamed_records(seed, mib)
        return lzma_package.payload_pieces(2, loose, [(archive, entries, [])])
    payload = lzma_package.write_package(os.path.join(out, path), pieces)
    loose, entries = streamed_records(seed, mib)
    return {"path": path, "bytes": os.path.getsize(os.path.join(out, path)), "payload": payload,
            "dictionary": 1 << 20, "loose_files": len(loose), "entries": len(entries),
            "largest_entry": max(size for _, (size, _) in entries)}


def options_key(args):
    """What the fixtures depend on: the options and this generator's own sources."""
    here = os.path.dirname(os.path.abspath(__file__))
    digest = hashlib.sha1(repr(vars(args)).encode())
    for name in ("make_fixtures.py", "fixture_content.py", "zip_writer.py"):
        with open(os.path.join(here, name), "rb") as f:
            digest.update(f.read())
    return digest.hexdigest()


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("out")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--archive-mib", default="100,400,1600")
    parser.add_argument("--patch-entries", type=int, default=230)
    parser.add_argument("--patch-mib", type=float, default=30)
    parser.add_argument("--compressible-entries", type=int, default=233)
    parser.add_argument("--compressible-mib", type=float, default=100)
    parser.add_argument("--streamed-mib", default="1024,2080")
    parser.add_argument("--tree-mib", default="400,1600")
    args = parser.parse_args()
    out = args.out
    key = options_key(args)
    facts_path = os.path.join(out, "facts.json")
    if os.path.exists(facts_path):
        with open(facts_path) as f:
            if json.load(f).get("key") == key:
                return
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)

    sizes = sorted(int(s) for s in args.archive_mib.split(","))
    tree_sizes = sorted(int(s) for s in args.tree_mib.split(","))
    if not set(tree_sizes) <= set(sizes):
        parser.error("every size of --tree-mib must be one of --archive-mib")
    maker = ContentMaker(args.seed)
    archives = write_archives(out, args.seed, sizes, maker)
    smallest = archives[sizes[0]]["entries"]
    loose = write_game(out, maker)
    sizing = {"mixed": (args.patch_entries, args.patch_mib),
              "compressible": (args.compressible_entries, args.compressible_mib)}
    patches, updates = {}, {}
    for name, (patch_key, shares) in PATCHES.items():
        count, mib = sizing[name]
        plan, removal = plan_patch(args.seed, patch_key, shares, smallest, count, int(mib * MIB))
        _, _, kind, size = next(e for e in smallest if e[0] == removal)
        folder = os.path.join("patches", name)
        updates[name] = write_patch(os.path.join(out, folder), patch_key, plan, removal,
                                    maker.make(removal, kind, size), loose, maker)
        kinds = [entry_kind for _, entry_kind, _ in plan]
        patches[name] = {"folder": folder, "entries": len(plan),
                         "kinds": {k: kinds.count(k) for k in shares},
                         "bytes": sum(len(content) for _, content in updates[name]),
                         "removal": removal}
    facts = {
        "key": key,
        "archive_name": ARCHIVE_NAME,
        "archives": {str(mib): {"path": a["path"], "bytes": a["bytes"],
                                "entries": len(a["entries"])}
                     for mib, a in archives.items()},
        "patches": patches,
        "trees": write_trees(out, tree_sizes, updates["mixed"], patches["mixed"]["removal"],
                             loose, maker),
        "streamed": {mib: write_streamed(out, args.seed, int(mib))
                     for mib in args.streamed_mib.split(",")},
    }
    with open(facts_path, "w") as f:
        json.dump(facts, f, indent=1)


if __name__ == "__main__":
    main()
