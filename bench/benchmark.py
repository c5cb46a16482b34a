#!/usr/bin/env python3
"""Measures patchkit's archive rebuild and package open with each patch, and its pack, against
their peers and floors, the pack of whole game trees against its floor, the rebuild's growth
with the archive, patchkit apply with a payload of 1 GiB, and (with --windows) the installer
under Wine and the product installing a payload over 2 GiB under the 32-bit Wine; writes
RESULTS. With --only-tree-packs, it measures only the pack of whole game trees and prints its
section of RESULTS and its targets, leaving RESULTS as it is. bench/run builds what this needs
and calls it.

usage: benchmark.py --build DIR --fixtures DIR --runs N --results FILE [--quick]
                    [--windows DIR --windows-i686 DIR --windows-i686-streamed DIR]
                    [--only-tree-packs]
"""
import argparse
import json
import os
import shutil
import struct
import subprocess
import time
import zipfile

import contenders
import link_map
import machine
import perf_profile
import report
import targets
import wine_installer
from measure import measure
from patcherlib import lzma_package
from patcherlib.file_digest import file_sha1


def seven_zip():
    """The 7-Zip command: 7zz (package 7zip) or 7z (p7zip-full)."""
    for name in ("7zz", "7z"):
        if shutil.which(name):
            return name
    raise SystemExit("benchmark: no 7-Zip; run bench/run as root once to install the peers")


class Work:
    """The scratch folder of the runs and the untimed steps before each run."""

    def __init__(self, build, fixtures):
        self.fixtures = fixtures
        self.root = os.path.join(build, "work")
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.root)
        self.archive = os.path.join(self.root, "assets.zip")
        self.game = os.path.join(self.root, "game")

    def path(self, name):
        return os.path.join(self.root, name)

    def fresh_game(self, archive, archive_name):
        """A copy of the game with `archive`, on disk."""
        shutil.rmtree(self.game, ignore_errors=True)
        shutil.copytree(os.path.join(self.fixtures, "game"), self.game)
        shutil.copyfile(archive, os.path.join(self.game, archive_name))
        os.sync()

    def fresh_archive(self, archive):
        """The work archive as a copy of `archive` (or none), on disk."""
        if archive:
            shutil.copyfile(archive, self.archive)
        elif os.path.exists(self.archive):
            os.remove(self.archive)
        os.sync()


def entry_count(path):
    with zipfile.ZipFile(path) as z:
        return len(z.namelist())


def archive_check(path, expected_entries):
    """What is wrong with the zip archive at `path`: None when every entry reads back with its
    CRC-32 (zipfile.testzip) and there are `expected_entries`."""
    try:
        with zipfile.ZipFile(path) as z:
            bad = z.testzip()
            count = len(z.namelist())
    except (OSError, zipfile.BadZipFile) as error:
        return f"unreadable: {error}"
    if bad is not None:
        return f"entry {bad} fails its CRC-32"
    return None if count == expected_entries else f"{count} entries, not {expected_entries}"


def measure_rebuilds(paths, work, archive, archive_name, runs, expected_entries):
    """Every contender of the rebuild on `archive`; checks that each rebuilt archive holds
    `expected_entries` and that every run of patchkit apply, whichever way it writes, left the
    same bytes. (The measurements, the SHA-1 of those bytes)."""
    results, digests = [], set()
    for name, command in contenders.rebuilds(paths, archive):
        after = None
        if name.startswith("patchkit apply"):
            prepare = lambda: work.fresh_game(archive, archive_name)  # noqa: E731
            result = os.path.join(work.game, archive_name)
            after = lambda: digests.add(file_sha1(result))  # noqa: E731
        else:
            floor = name.startswith("floor")
            prepare = lambda keep=None if floor else archive: work.fresh_archive(keep)  # noqa: E731
            result = None if floor else work.archive
        results.append(measure(name, command, runs, prepare, after=after))
        if result and entry_count(result) != expected_entries:
            raise SystemExit(f"benchmark: {name} left {entry_count(result)} entries, "
                             f"not {expected_entries}")
    if len(digests) != 1:
        raise SystemExit(f"benchmark: the runs of patchkit apply left {len(digests)} different "
                         "archives")
    return results, digests.pop()


def measure_patch(paths, work, name, patch, archive, archive_name, runs):
    """The rebuild of `archive` (its facts) by the patch `name` (`patch`, its facts; `paths`,
    its paths) and the open of its package. report.Patch."""
    path = os.path.join(work.fixtures, archive["path"])
    with zipfile.ZipFile(path) as z:
        old_names = set(z.namelist())
    with open(paths.update_list) as f:
        added = sum(1 for entry in f.read().split() if entry not in old_names)
    unpack_stream(paths.package, paths.stream, paths.payload)
    print(f"bench: archive rebuild, {name} patch", flush=True)
    rebuild, digest = measure_rebuilds(paths, work, path, archive_name, runs,
                                       archive["entries"] + added - 1)
    print(f"bench: package open, {name} patch", flush=True)
    opening = [measure(label, command, runs) for label, command in contenders.opens(paths)]
    dictionary, payload = package_header(paths.package)
    return report.Patch(name, patch, os.path.getsize(paths.package), payload, dictionary,
                        rebuild, opening, digest)


# How long after its game was copied the run that only copies starts a second time: about as
# long as a patch's decode takes before its archive's copies begin.
LATE_COPIES_PAUSE = 1.5


def measure_scaling(paths, work, facts, runs, main_mib):
    """At every archive size: patchkit apply; patchkit apply of a package that only rebuilds
    the archive (its copies, no new entries); cp; and cp to a staging name, moved over the old
    archive (the copy that a commit makes). At `main_mib` also the run that only copies,
    started LATE_COPIES_PAUSE seconds after its game was copied. {MiB: report.Growth}."""
    copy_only = work.path("copy-only.pkg")
    with open(copy_only, "wb") as f:
        name = facts["archive_name"].replace("/", "\\")
        f.write(lzma_package.package(lzma_package.payload(2, archives=[(name, [], [])])))
    scaling = {}
    for mib, archive in sorted(facts["archives"].items(), key=lambda a: int(a[0])):
        path = os.path.join(work.fixtures, archive["path"])
        print(f" archive of {mib} MiB", flush=True)
        fresh_game = lambda: work.fresh_game(path, facts["archive_name"])  # noqa: E731
        apply = measure("patchkit apply", [paths.patchkit, "apply", "--answer=yes",
                                           paths.package, paths.game], runs, fresh_game)
        copying = [paths.patchkit, "apply", "--answer=yes", copy_only, paths.game]
        copies = measure("patchkit apply, copies only", copying, runs, fresh_game)
        cp = measure("cp", contenders.copy(paths, path), runs, lambda: work.fresh_archive(None))
        replace = measure("cp, then mv over the old archive",
                          contenders.copy_and_replace(path, os.path.join(
                              paths.game, facts["archive_name"])), runs, fresh_game)
        late = None
        if int(mib) == main_mib:
            late = measure(f"patchkit apply, copies only, {LATE_COPIES_PAUSE} s after the copy",
                           copying, runs, lambda: (fresh_game(), time.sleep(LATE_COPIES_PAUSE)))
        scaling[int(mib)] = report.Growth(archive["bytes"], apply, copies, cp, replace, late)
    return scaling


def streamed_game(work, facts):
    """The game of the streamed packages, with the smallest archive; the entries that its
    archive holds after a streamed package of `mib` MiB, by size."""
    smallest = facts["archives"][min(facts["archives"], key=int)]
    path = os.path.join(work.fixtures, smallest["path"])
    return (lambda: work.fresh_game(path, facts["archive_name"]),
            {mib: smallest["entries"] + s["entries"] for mib, s in facts["streamed"].items()})


def measure_streamed(paths, work, facts, runs):
    """patchkit apply of the smaller streamed package (the 1 GiB payload); checks the rebuilt
    archive after the last run. (Measurement, the package's facts)."""
    mib = min(facts["streamed"], key=int)
    package = facts["streamed"][mib]
    fresh_game, expected = streamed_game(work, facts)
    command = [paths.patchkit, "apply", "--answer=yes",
               os.path.join(work.fixtures, package["path"]), paths.game]
    result = measure(f"patchkit apply, payload of {package['payload'] / (1 << 30):.2f} GiB",
                     command, runs, fresh_game)
    wrong = archive_check(os.path.join(paths.game, facts["archive_name"]), expected[mib])
    if wrong:
        raise SystemExit(f"benchmark: patchkit apply of {package['path']}: the archive: {wrong}")
    return result, package


def install_streamed(args, work, facts):
    """The i686 installer carrying the larger streamed package, once, under the 32-bit Wine,
    for at most 15 minutes. (its figures, the package's facts)."""
    mib = max(facts["streamed"], key=int)
    fresh_game, expected = streamed_game(work, facts)
    run = wine_installer.install_streamed(
        args.windows_i686_streamed, os.path.join(args.windows_i686, "installer_timer.exe"),
        work, fresh_game, 15)
    run["failure"] = run["failure"] or archive_check(
        os.path.join(work.game, facts["archive_name"]), expected[mib])
    return run, facts["streamed"][mib]


def removing(path):
    """The untimed step that removes `path` where it exists."""
    def prepare():
        if os.path.exists(path):
            os.remove(path)
    return prepare


def measure_outputs(named_commands, outputs, runs):
    """Measures commands that each write one file (removed before each run); returns the
    measurements and the sizes of what they wrote."""
    results, sizes = [], {}
    for name, command in named_commands:
        results.append(measure(name, command, runs, removing(outputs[name])))
        sizes[name] = os.path.getsize(outputs[name])
    return results, sizes


def alone_dictionary(size):
    """The smallest dictionary size of the form 2^n or 2^n + 2^(n-1) that holds `size`: xz
    reads a .lzma file only with such a size in its header. A larger dictionary decodes the
    same stream to the same bytes."""
    for n in range(1, 33):
        for candidate in (1 << n, 3 << (n - 1)):
            if candidate >= size:
                return candidate
    return size


def package_header(path):
    """The dictionary size and the payload size that the header of the package at `path`
    declares."""
    with open(path, "rb") as f:
        return struct.unpack("<IQ", f.read(14)[2:])


def unpack_stream(package, stream, payload):
    """Writes the package's LZMA stream as a .lzma file (bytes 1 to N-21 are one, but for the
    dictionary size, see alone_dictionary) and the payload it decodes to."""
    with open(package, "rb") as f:
        data = bytearray(f.read()[1:-20])
    data[1:5] = struct.pack("<I", alone_dictionary(struct.unpack("<I", data[1:5])[0]))
    with open(stream, "wb") as f:
        f.write(data)
    with open(payload, "wb") as f:
        subprocess.run(["xz", "--format=lzma", "-dc", stream], stdout=f, check=True)


def tree_pair(fixtures, facts, mib):
    """The OLD and NEW folders of the tree pair of the archive of `mib` MiB."""
    tree = facts["trees"][str(mib)]
    return os.path.join(fixtures, tree["old"]), os.path.join(fixtures, tree["new"])


def measure_tree_packs(paths, work, facts, runs):
    """For every tree pair: patchkit pack with its verification and without; 7-Zip on the payload of the
    package it wrote, decoded once; and cat of both trees. {MiB: report.TreePack}."""
    tree_packs = {}
    for mib in sorted(int(mib) for mib in facts["trees"]):
        print(f" tree pair of {targets.tree_label(mib)}", flush=True)
        old, new = tree_pair(work.fixtures, facts, mib)
        package, stream, payload, archive = (work.path(f"trees-{mib}.{ext}")
                                             for ext in ("pkg", "lzma", "payload", "7z"))
        pack = measure("patchkit pack", contenders.tree_pack(paths, old, new, package), runs,
                       removing(package))
        unverified = measure("patchkit pack --no-verify",
                             contenders.tree_pack(paths, old, new, package, verify=False), runs,
                             removing(package))
        unpack_stream(package, stream, payload)
        if os.path.getsize(payload) < facts["patches"]["mixed"]["bytes"]:
            raise SystemExit(f"benchmark: the payload of the tree pair of {mib} MiB lacks the "
                             "patch's entries")
        seven = measure("7z a -m0=lzma -mx9 -mmt2, the payload",
                        contenders.seven_zip_lzma(paths, payload, archive), runs,
                        removing(archive))
        reading = measure("cat of both trees", contenders.read_trees(old, new), runs)
        decoding = measure("sha1sum + xz --format=lzma -dc", contenders.decode(package, stream),
                           runs)
        older = older_release(old, work.path(f"trees-{mib}-older"))
        cumulative = measure("patchkit pack, two OLDs",
                             contenders.tree_pack(paths, [older, old], new, package), runs,
                             removing(package))
        info_zip = measure("patchkit pack, NEW's archive by Info-ZIP",
                           contenders.tree_pack(paths, old, os.path.join(
                               work.fixtures, facts["trees"][str(mib)]["new_info_zip"]), package),
                           runs, removing(package))
        tree_packs[mib] = report.TreePack(facts["trees"][str(mib)]["bytes"],
                                          os.path.getsize(payload), pack, unverified, seven,
                                          reading, decoding, cumulative, info_zip)
    return tree_packs


def older_release(old, folder):
    """A release older than the game tree `old`, made at `folder`: its files as hard links but
    for an older executable, and a file that later releases retire. Returns `folder`."""
    shutil.rmtree(folder, ignore_errors=True)
    for base, _, names in os.walk(old):
        for name in names:
            path = os.path.join(base, name)
            target = os.path.join(folder, os.path.relpath(path, old))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            if name.lower() == "qh.exe":
                with open(path, "rb") as f:
                    content = f.read()
                with open(target, "wb") as f:
                    f.write(content[:len(content) // 2])
            else:
                os.link(path, target)
    with open(os.path.join(folder, "data", "v1_only.dat"), "wb") as f:
        f.write(b"retired")
    return folder


def patch_paths(build, fixtures, work, name, patch):
    """The paths of the runs with the patch `name` (`patch`, its facts): its files and package
    in the fixtures, its package's stream and payload in the work folder."""
    folder = os.path.join(fixtures, patch["folder"])
    with open(os.path.join(folder, "removal.txt")) as f:
        removal = f.read().strip()
    return contenders.Paths(
        patchkit=os.path.join(build, "tools", "patchkit"),
        libzip_update=os.path.join(build, "peers", "libzip_update"),
        deflate_floor=os.path.join(build, "peers", "deflate_floor"),
        write_pieces=os.path.join(build, "peers", "write_pieces.so"),
        seven_zip=seven_zip(), update=os.path.join(folder, "update"),
        update_list=os.path.join(folder, "update.list"), removal=removal,
        package=os.path.join(folder, "patch.pkg"), stream=work.path(f"{name}.lzma"),
        payload=work.path(f"{name}.payload"), work_archive=work.archive, game=work.game,
        pack_old=os.path.join(folder, "pack", "old"), pack_new=os.path.join(folder, "pack", "new"))


def print_checks(checks):
    """Prints each check on a line, met or not."""
    for c in checks:
        print(f"  {c.target}: {c.figure}: {c.value_text}, limit {c.limit_text}: "
              f"{'met' if c.met else 'NOT MET'}")


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--build", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--results", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--windows")
    parser.add_argument("--windows-i686")
    parser.add_argument("--windows-i686-streamed")
    parser.add_argument("--only-tree-packs", action="store_true")
    args = parser.parse_args()
    started = time.time()
    with open(os.path.join(args.fixtures, "facts.json")) as f:
        facts = json.load(f)
    work = Work(args.build, args.fixtures)
    fixtures = args.fixtures
    each_paths = {name: patch_paths(args.build, fixtures, work, name, patch)
                  for name, patch in facts["patches"].items()}
    paths = each_paths["mixed"]  # whose package the pack, growth, profiles and installer take
    if args.only_tree_packs:
        print("bench: pack of whole game trees", flush=True)
        tree_packs = measure_tree_packs(paths, work, facts, args.runs)
        print("\n".join(report.tree_pack_lines(tree_packs)))
        print_checks(targets.evaluate_tree_packs(tree_packs))
        return
    facts_shown = machine.machine_facts(fixtures)
    others = machine.OthersCpu()

    sizes = sorted(int(mib) for mib in facts["archives"])
    main_mib = sizes[len(sizes) // 2]
    main_archive = facts["archives"][str(main_mib)]
    archive_path = os.path.join(fixtures, main_archive["path"])
    print(f"bench: the patches on the archive of {main_mib} MiB", flush=True)
    patches = [measure_patch(each_paths[name], work, name, patch, main_archive,
                             facts["archive_name"], args.runs)
               for name, patch in facts["patches"].items()]
    print("bench: pack", flush=True)
    outputs = {"patchkit pack --no-verify": work.path("pack.pkg"),
               "7z a -m0=lzma -mx9 -mmt2": work.path("payload.7z"),
               "xz --format=lzma -9": work.path("payload.lzma")}
    packing, pack_sizes = measure_outputs(contenders.packs(paths, outputs), outputs, args.runs)
    with open(outputs["patchkit pack --no-verify"], "rb") as a, open(paths.package, "rb") as b:
        if a.read() != b.read():
            raise SystemExit("benchmark: the timed pack differs from the verified package")
    print("bench: pack of whole game trees", flush=True)
    tree_packs = measure_tree_packs(paths, work, facts, args.runs)
    print("bench: growth with the archive", flush=True)
    scaling = measure_scaling(paths, work, facts, args.runs, main_mib)
    print("bench: patchkit apply, a payload larger than the memory budget", flush=True)
    streamed = measure_streamed(paths, work, facts, args.runs)

    print("bench: profiles", flush=True)
    apply_command = [paths.patchkit, "apply", "--answer=yes", paths.package, paths.game]
    fresh_game = lambda: work.fresh_game(archive_path, facts["archive_name"])  # noqa: E731
    profiles = {
        "patchkit apply": perf_profile.top_functions(apply_command, fresh_game),
        "patchkit apply threads": perf_profile.thread_spans(apply_command, fresh_game),
        "patchkit pack --no-verify": perf_profile.top_functions(
            dict(contenders.packs(paths, outputs))["patchkit pack --no-verify"]),
        "patchkit pack, tree pair": perf_profile.top_functions(contenders.tree_pack(
            paths, *tree_pair(fixtures, facts, max(tree_packs)), work.path("trees.pkg"))),
    }

    windows = installs = None
    if args.windows:
        print("bench: patcher.exe under Wine", flush=True)
        windows = wine_installer.measure_installer(
            args.windows, args.windows_i686, paths.package, work, archive_path,
            facts["archive_name"], args.runs)
        windows["size_by_library"] = link_map.contributions(
            os.path.join(args.windows_i686, "patcher.map"))
        print("bench: patcher.exe i686 under the 32-bit Wine, start to dialog with the largest "
              "package", flush=True)
        windows.update(wine_installer.measure_largest_package(
            args.windows_i686, paths.patchkit, work, args.runs))
        print("bench: patcher.exe i686 under the 32-bit Wine, the larger streamed payload",
              flush=True)
        installs = install_streamed(args, work, facts)

    facts_shown.append(others.fact())
    checks = targets.evaluate(patches, packing, pack_sizes, tree_packs, scaling, main_mib,
                              os.cpu_count(), streamed, windows, installs)
    report.write(args.results, report.Results(
        machine=facts_shown, fixtures=facts, main_mib=main_mib, patches=patches,
        packing=packing, pack_sizes=pack_sizes,
        tree_packs=tree_packs, scaling=scaling, streamed=streamed, profiles=profiles,
        windows=windows, installs=installs, checks=checks, runs=args.runs, quick=args.quick,
        seconds=time.time() - started))
    print(f"bench: wrote {args.results}")


if __name__ == "__main__":
    main()
