"""The Python modules that the build, the tests, the scripts and the benchmark share:

- lzma_package: payloads and packages written with Python's own lzma module;
- wine_session: Windows programs under Wine (virtual display, the prefix's server, paths);
- game_trees: game folders as the tests compare them;
- bmp_to_png: ui_driver's screenshots as PNG files;
- patchkit_command: the patchkit that an end-to-end test drives, native or under Wine, and
  the harness of the tests that pack, list and apply game trees with it;
- crash_run: `patchkit apply` killed during a run and checked (scripts/crash-test runs it);
- malformed_archives: the damaged and unusual old archives of the rebuild's bad-input test;
- make_message_resource: the message texts as the bytes of the message resource (the build
  runs it, `python3 -m patcherlib.make_message_resource`; the fuzz seeds use it);
- make_sample_game: the sample game's old and new trees (the build runs it, `python3 -m
  patcherlib.make_sample_game`, and packs the sample patch from them; the pack test uses it);
- released_games: three releases of a small game, for the tests of a cumulative package.

Importable with the repository's root on PYTHONPATH, which the build, ctest and the scripts
set for every Python they run.
"""
