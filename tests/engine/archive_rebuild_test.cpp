/*
 * Runs whole installs against a zip archive built in a scratch folder and checks how the engine
 * rebuilds it. Most tests hand a list of old entries and an ArchiveRecord to `rebuild`, which
 * plants the archive, packs the record into a package, runs an installer over it and returns the
 * events the host saw. The result is then read back from disk: parsed and compared entry by entry,
 * compared byte for byte with an archive made by direct minizip calls, or, after a failure or a
 * cancel, compared with what was planted. Paths are relative, so a ScratchFolder has to exist
 * before anything is planted or run.
 */
#include "engine/archive_rebuild.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include "engine/install_flags.h"
#include "engine/install_run.h"
#include "engine/payload_name.h"
#include "engine/zip_format.h"
#include "tests/support/test_support.h"
#include "tests/support/zip_fixture.h"

extern "C" {
#include "unzip.h"
#include "zip.h"
}

namespace {

// The same file in two spellings: package records and the file-operation hooks use the backslash,
// while streams and snapshot keys use the slash.
const char kArchive[] = "data\\pak.zip";
const char kArchivePath[] = "data/pak.zip";

// An entry that the rebuilt archive must hold: a copy of old entry `old` under `name`, or,
// where `old` is -1, a new entry with `content`.
struct Expected {
  std::string name;
  // An index into the list of old entries that is also passed to `expectArchive`; `content` is
  // compared only when this is -1.
  int old = -1;
  std::string content;
};

Expected copied(std::string name, int old) { return {std::move(name), old, ""}; }
Expected added(std::string name, std::string content) {
  return {std::move(name), -1, std::move(content)};
}

// A file that cannot be opened gives empty bytes rather than an error, so a missing archive shows
// up as a failed comparison in the caller.
Bytes readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  const std::string text = content.str();
  return Bytes(text.begin(), text.end());
}

// Order matters here: entry i on disk is held against expected[i]. The size check has to be an
// ASSERT because the loop indexes `expected` by the position in the parsed archive; it ends only
// this function, and the calling test goes on.
void expectArchive(const std::vector<ZipEntry>& old, const std::vector<Expected>& expected) {
  const std::vector<ZipEntry> entries = parseZip(readFile(kArchivePath));
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& entry = entries[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(entry.name, expected[i].name);
    // Attributes, extra field and comment are dropped for copied entries as well as new ones. The
    // "Maps/Town.DAT" sample sets all of them, so a copy that carried them over would fail here.
    EXPECT_EQ(entry.externalAttributes, 0u);
    EXPECT_EQ(entry.extra, "");
    EXPECT_EQ(entry.comment, "");
    if (expected[i].old >= 0) {
      const ZipEntry& was = old[static_cast<std::size_t>(expected[i].old)];
      EXPECT_EQ(entry.method, was.method);
      EXPECT_EQ(entry.flag, was.flag & 0x806) << "bits 1, 2 and 11 (UTF-8) kept, all others clear";
      EXPECT_EQ(entry.crc, was.crc);
      EXPECT_EQ(entry.size, was.size);
      EXPECT_EQ(entry.dosDate, was.dosDate);
      EXPECT_EQ(entry.internalAttributes, 0u);
      EXPECT_EQ(entry.stored, was.stored) << "stored bytes copied raw";
    } else {
      const Bytes content = bytesOf(expected[i].content);
      EXPECT_EQ(entry.method, Z_DEFLATED);
      EXPECT_EQ(entry.flag, 2) << "level 9";
      // New entries carry no time, so the rebuilt archive does not depend on when the test runs.
      EXPECT_EQ(entry.dosDate, 0u);
      // For an empty entry `data()` may be null; zlib's crc32 then returns 0, which is also the
      // CRC of no bytes.
      EXPECT_EQ(entry.crc, crc32(0, content.data(), static_cast<uInt>(content.size())));
      EXPECT_EQ(contentOf(entry), content);
    }
  }
}

// Runs a package that changes data\pak.zip (and writes one loose file first) over a folder
// that holds `old` as that archive; returns what the host was shown.
std::vector<std::string> rebuild(const std::vector<ZipEntry>& old, ArchiveRecord record,
                                 const std::function<void(Installer&)>& arm = {}) {
  // The folder is planted first because an ofstream does not create one.
  plant({{"data", "<folder>"}});
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the installer opens it.
  std::ofstream(kArchivePath, std::ios::binary) << textOf(buildZip(old));
  // Overwrites whatever name the caller gave, which is why the records in the cases leave it
  // empty.
  record.name = kArchive;
  PayloadContent content;
  content.version = 2;
  content.looseFiles = {{"readme.txt", bytesOf("loose")}};
  content.archives = {std::move(record)};
  Installer run;
  // Hooks are set before the run starts, so they see its file operations from the first one.
  if (arm) arm(run);
  run(packageOf(content));
  return run.host.events;
}

// Replaces the whole flag word and leaves the data alone: an entry marked encrypted with flag 1
// still holds its plain bytes.
ZipEntry withFlag(ZipEntry entry, std::uint16_t flag) {
  entry.flag = flag;
  return entry;
}

ZipEntry withMethod(ZipEntry entry, std::uint16_t method) {
  entry.method = method;
  return entry;
}

// Tests refer to these entries by position, 0 to 4, so a new one belongs at the end. Between them
// they have mixed-case names, stored and deflated data, different flag bits and, in entry 2, the
// fields that a rebuild clears.
std::vector<ZipEntry> sampleArchive() {
  ZipEntry decorated = storedEntry("Maps/Town.DAT", "town map", 0x4B3A2C1D);
  decorated.externalAttributes = 0x81A40000;
  decorated.internalAttributes = 1;
  // The length is given because the bytes include a zero; without it the string would end after
  // three bytes.
  decorated.extra = std::string("\x55\x54\x05\x00\x01\x12\x34\x56\x78", 9);
  decorated.comment = "a comment";
  return {
      storedEntry("Readme.TXT", "old readme"),
      withFlag(deflatedEntry("data/Level1.bin", std::string(5000, 'x') + "level"), 2),
      decorated,
      withFlag(deflatedEntry("sounds/boom.wav", "boom boom boom boom"), 0x0804),
      withFlag(deflatedEntry("sounds/fast.wav", "fast fast fast"), 6),
  };
}

struct Case {
  const char* name;
  std::vector<ZipEntry> old;
  ArchiveRecord record;
  std::vector<Expected> expected;
};

// Each case expects the new entries first, in record order, then the old ones in their own order,
// less those whose lower-cased name is among the new entries or the removals. In the second case
// old entry 1 is replaced and 3 is removed, so 0, 2 and 4 follow the two new ones. Only the old
// name is lower-cased: a listed "Upper.TXT" does not equal "upper.txt", so both end up in the
// archive.
TEST(ArchiveRebuild, WritesNewEntriesThenCopiesTheRest) {
  const std::vector<ZipEntry> sample = sampleArchive();
  // 7 + 300 + 4 = 311 bytes, more than a 256-byte name buffer could hold.
  const std::string longName = "folder/" + std::string(300, 'L') + ".txt";
  const std::string longLower = "folder/" + std::string(300, 'l') + ".txt";
  const Case cases[] = {
      {"no entries and no removals: a lower-cased copy",
       sample,
       {},
       {copied("readme.txt", 0), copied("data/level1.bin", 1), copied("maps/town.dat", 2),
        copied("sounds/boom.wav", 3), copied("sounds/fast.wav", 4)}},
      {"replace, add, remove, and a removal that matches nothing",
       sample,
       {"",
        {{"data/level1.bin", bytesOf("level one, patched")}, {"new/entry.txt", bytesOf("new")}},
        {"sounds/boom.wav", "no/such/entry"}},
       {added("data/level1.bin", "level one, patched"), added("new/entry.txt", "new"),
        copied("readme.txt", 0), copied("maps/town.dat", 2), copied("sounds/fast.wav", 4)}},
      {"an old upper-case name listed in lower case",
       sample,
       {"", {{"readme.txt", bytesOf("new readme")}}, {"maps/town.dat"}},
       {added("readme.txt", "new readme"), copied("data/level1.bin", 1),
        copied("sounds/boom.wav", 3), copied("sounds/fast.wav", 4)}},
      {"a new upper-case name matches nothing",
       {storedEntry("Upper.TXT", "old")},
       {"", {{"Upper.TXT", bytesOf("new")}}, {}},
       {added("Upper.TXT", "new"), copied("upper.txt", 0)}},
      {"old names that differ only in case are both copied",
       {storedEntry("Dup.txt", "one"), storedEntry("DUP.TXT", "two")},
       {},
       {copied("dup.txt", 0), copied("dup.txt", 1)}},
      {"a name both added and removed",
       {storedEntry("a.txt", "old")},
       {"", {{"a.txt", bytesOf("new")}}, {"a.txt"}},
       {added("a.txt", "new")}},
      {"a name in UTF-8 is lower-cased as text, keeps its flag, and is removed by that name",
       {withFlag(storedEntry("Другой.TXT", "other"), 0x800),
        withFlag(storedEntry("Ёлка.txt", "tree"), 0x800), storedEntry("\xC5\xC6.txt", "1251")},
       {"", {}, {"ёлка.txt"}},
       {copied("другой.txt", 0), copied("\xE5\xE6.txt", 2)}},
      {"an empty old archive",
       {},
       {"", {{"only.txt", bytesOf("only")}, {"empty.txt", {}}}, {}},
       {added("only.txt", "only"), added("empty.txt", "")}},
      {"a method-12 entry that is listed is skipped",
       {storedEntry("keep.txt", "keep"), withMethod(storedEntry("packed.bz2", "xyz"), 12)},
       {"", {}, {"packed.bz2"}},
       {copied("keep.txt", 0)}},
      {"an encrypted entry that is listed is skipped",
       {withFlag(storedEntry("secret.txt", "xyz"), 1), storedEntry("keep.txt", "keep")},
       {"", {{"secret.txt", bytesOf("public")}}, {}},
       {added("secret.txt", "public"), copied("keep.txt", 1)}},
      {"a name over 256 bytes is kept whole",
       {storedEntry(longName, "long")},
       {},
       {copied(longLower, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder game;
    EXPECT_EQ(rebuild(c.old, c.record), kSuccessEvents);
    expectArchive(c.old, c.expected);
    const Tree tree = snapshot();
    EXPECT_EQ(tree.count("data/pak.zip.updtmp"), 0u);
    // The loose file of the same package must be in place too, so the run is seen to finish as a
    // whole.
    EXPECT_EQ(tree.at("readme.txt"), "loose");
  }
}

// The same rebuild through minizip's 32-bit calls and its own file functions, the way the
// rebuild worked before it took the 64-bit ones: new entries, then raw copies of the rest, a
// name in UTF-8 lower-cased as text and kept marked so, as made on NTFS.
Bytes rebuiltWith32BitCalls(const char* oldPath, const char* newPath,
                            const std::vector<FileRecord>& added) {
  zipFile to = zipOpen(newPath, APPEND_STATUS_CREATE);
  for (const FileRecord& entry : added) {
    // With no file info minizip writes a zero date, and level 9 sets flag bit 1; `expectArchive`
    // expects the same two values of new entries.
    zipOpenNewFileInZip(to, entry.name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr,
                        Z_DEFLATED, 9);
    zipWriteInFileInZip(to, entry.content.data(), static_cast<unsigned>(entry.content.size()));
    zipCloseFileInZip(to);
  }
  unzFile from = unzOpen(oldPath);
  // An error ends this loop just as the end of the list does; a walk cut short would show only as
  // a difference between the two archives.
  for (int status = unzGoToFirstFile(from); status == UNZ_OK; status = unzGoToNextFile(from)) {
    unz_file_info info;
    // Room for 256 bytes and the terminator, which minizip adds only when the name is shorter than
    // the buffer. The sample names are far below that.
    char name[257];
    unzGetCurrentFileInfo(from, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    const bool utf8 = (info.flag & kUtf8NameFlag) != 0;
    const std::string lower = utf8 ? lowerCaseUtf8Name(name) : lowerCaseName(name);
    // Only new names are matched, since this function takes no removals; its caller gives
    // `rebuild` an empty removal list to match.
    if (std::any_of(added.begin(), added.end(),
                    [&](const FileRecord& e) { return e.name == lower; })) {
      continue;
    }
    // minizip derives the level from flag bits 1 and 2 on opening and turns it back into those
    // bits when the copy is created. Flag 0x0804 gives level 2, which sets 0x0004 again, while
    // 0x0800 is passed separately as the flag base.
    int level = 0;
    Bytes stored(info.compressed_size);
    // The last argument asks for raw reading: the bytes come as they are stored, `compressed_size`
    // of them, without being inflated.
    unzOpenCurrentFile2(from, nullptr, &level, 1);
    unzReadCurrentFile(from, stored.data(), static_cast<unsigned>(stored.size()));
    unzCloseCurrentFile(from);
    zip_fileinfo fileInfo{};
    fileInfo.dosDate = info.dosDate;
    zipOpenNewFileInZip4(to, lower.c_str(), &fileInfo, nullptr, 0, nullptr, 0, nullptr,
                         static_cast<int>(info.compression_method), level, 1, -MAX_WBITS,
                         DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, utf8 ? kHostNtfs << 8 : 0,
                         utf8 ? kUtf8NameFlag : 0);
    zipWriteInFileInZip(to, stored.data(), static_cast<unsigned>(stored.size()));
    // The size and CRC of the original content must be supplied, because minizip sees only
    // compressed bytes here and cannot work them out.
    zipCloseFileInZipRaw(to, info.uncompressed_size, info.crc);
  }
  unzClose(from);
  // Writes the central directory, so the new file is a complete archive only after this call and
  // must not be read earlier.
  zipClose(to, nullptr);
  return readFile(newPath);
}

// New entries of every kind that zlib treats differently: empty, text, incompressible,
// compressible binary, larger than minizip's 64 KiB buffer, and many small ones (more than the
// entries deflated ahead at a time); and two too large to be deflated ahead, which are deflated
// as streams: one that shrinks to less than the writer's buffer, one that does not.
std::vector<FileRecord> variedNewEntries() {
  // "data/level1.bin" matches an entry of the sample archive once that is lower-cased, so
  // replacing is covered as well as adding.
  std::vector<FileRecord> added = {{"data/level1.bin", bytesOf(std::string(3000, 'p'))},
                                   {"new.txt", bytesOf("new")},
                                   {"empty.txt", {}}};
  std::string text;
  for (int line = 0; text.size() < (2u << 20); ++line) {
    text += "line " + std::to_string(line) + " of the level script: spawn, wait, move\r\n";
  }
  added.push_back({"scripts/level.txt", bytesOf(text)});
  Bytes noise(1u << 20);
  // A fixed seed gives the same noise in every run. The unsigned arithmetic wraps at 32 bits, and
  // the top byte is taken because the low bits of such a generator repeat after short periods.
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : noise) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  added.push_back({"sounds/noise.wav", noise});
  Bytes pattern(600 * 1024);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A 64-byte ramp with its two lowest bits disturbed by noise: regular enough to shrink, but
    // not a plain repeat.
    pattern[i] = static_cast<std::uint8_t>((i % 64) ^ (noise[i % noise.size()] & 3));
  }
  added.push_back({"data/mesh.bin", pattern});
  for (std::size_t i = 0; i < 20; ++i) {
    // Sizes run from 0 to 19 * 37 = 703 bytes.
    added.push_back({"small/" + std::to_string(i) + ".cfg", bytesOf(std::string(i * 37, 'c'))});
    // The two large entries go in the middle of the small ones, so entries deflated as streams
    // have others both before and after them.
    if (i == 10) {
      std::string longText;
      while (longText.size() < (20u << 20)) longText += text;
      // Ten copies of the 2 MiB text, just over 20 MiB.
      added.push_back({"scripts/all.txt", bytesOf(longText)});
      Bytes longNoise;
      while (longNoise.size() < (13u << 20))
        longNoise.insert(longNoise.end(), noise.begin(), noise.end());
      for (std::size_t at = 0; at < longNoise.size(); at += noise.size()) longNoise[at] ^= 0x5A;
      // Thirteen copies of the 1 MiB noise. They repeat at a distance far beyond deflate's 32 KiB
      // window, so the repeats are not found and the data stays incompressible.
      added.push_back({"sounds/long.wav", longNoise});
    }
  }
  return added;
}

TEST(ArchiveRebuild, ArchiveIsWhatMinizipsStraightforwardCallsWrite) {
  ScratchFolder game;
  const std::vector<ZipEntry> sample = sampleArchive();
  const std::vector<FileRecord> added = variedNewEntries();
  plant({{"reference", "<folder>"}});
  std::ofstream("reference/old.zip", std::ios::binary) << textOf(buildZip(sample));
  const Bytes reference = rebuiltWith32BitCalls("reference/old.zip", "reference/new.zip", added);
  ASSERT_EQ(rebuild(sample, {"", added, {}}), kSuccessEvents);
  // Comparing whole files also covers what `expectArchive` does not look at, such as the exact
  // deflate output of the new entries.
  EXPECT_EQ(readFile(kArchivePath), reference);
}

TEST(ArchiveRebuild, FailuresLeaveTheOldArchiveAndNoStagingFile) {
  const std::vector<ZipEntry> sample = sampleArchive();
  struct FailureCase {
    const char* name;
    std::vector<ZipEntry> old;
    ArchiveRecord record;
    std::string message;
  };
  // Listed entries of these two kinds are skipped in the test of successful rebuilds; here they
  // are unlisted and would have to be copied. A copy keeps only the flag bits in 0x806, so the
  // encryption mark, bit 0, would be lost and the data would pass for plain. The name cases sit on
  // either side of 65535, the most that a 16-bit length field holds.
  const FailureCase cases[] = {
      {"an unlisted method-12 entry cannot be written",
       {storedEntry("keep.txt", "keep"), withMethod(storedEntry("packed.bz2", "xyz"), 12)},
       {},
       "MSG_TEMP_WRITE_ERROR"},
      {"an unlisted encrypted entry would be unreadable",
       {storedEntry("keep.txt", "keep"), withFlag(storedEntry("secret.txt", "xyz"), 1)},
       {},
       "MSG_UNKNOWN_ERROR"},
      {"a new entry name longer than a zip header holds",
       sample,
       {"", {{std::string(65536, 'n'), bytesOf("x")}}, {}},
       "MSG_TEMP_WRITE_ERROR"},
      // The longest name passes: the run gets as far as the encrypted entry.
      {"a new entry name of the longest length",
       {storedEntry("keep.txt", "keep"), withFlag(storedEntry("secret.txt", "xyz"), 1)},
       {"", {{std::string(65535, 'n'), bytesOf("x")}}, {}},
       "MSG_UNKNOWN_ERROR"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder game;
    EXPECT_EQ(rebuild(c.old, c.record), failedEvents(c.message));
    const Tree tree = snapshot();
    EXPECT_EQ(tree.at("data/pak.zip"), textOf(buildZip(c.old)));
    // This also shows that readme.txt is absent, although the package lists it as a loose file.
    EXPECT_EQ(tree.size(), 2u) << "the archive and its folder, nothing staged";
  }
}

TEST(ArchiveRebuild, DamagedOrMissingArchiveFailsAsUnknown) {
  const Bytes good = buildZip(sampleArchive());
  // The end record takes the last 22 bytes, so this also cuts 8 bytes off the directory before it.
  Bytes truncated(good.begin(), good.end() - 30);
  Bytes directoryCut = good;
  // The end record claims one more entry than the directory holds.
  directoryCut[good.size() - 22 + 8] += 1;
  // Offsets 8 and 10 hold the entry counts for this disk and in total, low byte first; each goes
  // from 5 to 6. minizip rejects an archive whose two counts differ, so both are raised and the
  // shortage is met only when the entries are walked.
  directoryCut[good.size() - 22 + 10] += 1;
  const std::vector<std::pair<const char*, std::optional<Bytes>>> cases = {
      {"missing", std::nullopt},
      {"not a zip", bytesOf("just some text, no archive at all")},
      {"cut before its end record", truncated},
      {"directory shorter than the end record says", directoryCut},
  };
  for (const auto& [name, archive] : cases) {
    SCOPED_TRACE(name);
    ScratchFolder game;
    // The folder exists even in the "missing" case, so only the archive itself is absent.
    plant({{"data", "<folder>"}});
    if (archive) std::ofstream(kArchivePath, std::ios::binary) << textOf(*archive);
    const Tree before = snapshot();
    PayloadContent content;
    content.version = 2;
    content.looseFiles = {{"readme.txt", bytesOf("loose")}};
    content.archives = {{kArchive, {{"n.txt", bytesOf("new")}}, {}}};
    Installer run;
    run(packageOf(content));
    EXPECT_EQ(run.host.events, failedEvents("MSG_UNKNOWN_ERROR"));
    // The snapshot was taken after planting, so equality rules out a loose file, a staging file
    // and any change to the damaged archive.
    EXPECT_EQ(snapshot(), before);
  }
}

TEST(ArchiveRebuild, CancelIsActedOnAtBothKindsOfTestPoint) {
  const std::vector<ZipEntry> sample = sampleArchive();
  struct CancelCase {
    const char* name;
    // Whether Cancel is pressed at this file operation, given whether the staging archive has
    // been created yet.
    std::function<bool(const std::string& operation, const std::string& name, bool created)>
        pressAt;
  };
  const CancelCase cases[] = {
      // As the staging archive is created; acted on before the first new entry.
      {"before the new entries",
       [](const std::string& operation, const std::string& name, bool) {
         // The run carries on with the creation itself; the request is only a flag that it looks
         // at later.
         return operation == "createFresh" && name == "data\\pak.zip.updtmp";
       }},
      // The old archive's stored bytes are read only in its walk.
      {"in the walk of the old archive",
       [](const std::string& operation, const std::string& name, bool created) {
         // `created` leaves out reads of the old archive made before the staging file exists,
         // which are not part of the copying.
         return created && operation == "read" && name == "data\\pak.zip";
       }},
  };
  for (const CancelCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder game;
    bool created = false;
    const auto events = rebuild(
        sample, {"", {{"a.txt", bytesOf("a")}, {"b.txt", bytesOf("b")}}, {}}, [&](Installer& run) {
          run.files.beforeCall = [&](const std::string& operation, const std::string& name) {
            // The question is asked before `created` is updated, so the call that creates the
            // staging file still counts as not created.
            if (c.pressAt(operation, name, created)) run.flags.cancelRequested = true;
            if (operation == "createFresh" && name == "data\\pak.zip.updtmp") created = true;
          };
        });
    // A cancelled run closes without any error or success message.
    EXPECT_EQ(events, (std::vector<std::string>{"status: MSG_INSTALLING", "close"}));
    const Tree tree = snapshot();
    EXPECT_EQ(tree.at("data/pak.zip"), textOf(buildZip(sample)));
    EXPECT_EQ(tree.count("data/pak.zip.updtmp"), 0u);
    EXPECT_EQ(tree.count("readme.txt"), 0u);
  }
}

}  // namespace
