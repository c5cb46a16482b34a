#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class FileSystem;
class NameCase;
class PayloadArchive;
struct InstallFlags;

// What the rebuild's deflating ahead (DeflateAhead) may hold at once: the new entries handed to
// the deflating threads and what they make of them, until each is written. A larger entry than
// half of it is deflated as a stream, on the run's own thread, as it is decoded. With the
// archive writer's buffer, the x86 filter's and zlib's, the run holds less than 64 MiB besides
// the package and the window.
constexpr std::size_t kDeflateAheadBudget = std::size_t{48} << 20;

// Rebuilds the archive `record.name()` into stageName(record.name()), reading the rest of the
// record as it is decoded: first the record's new entries in record order, deflated at level 9
// (memory for that stays within a fixed budget, whatever the entries' sizes); then every entry of
// the old archive whose lower-cased name the record neither carries nor removes, in
// central-directory order, copied as its stored bytes under its lower-cased name (lower-cased as
// `files` lower-cases names, or as text where the entry's flag says its name is UTF-8, a flag that
// the copy keeps). The old archive is only read. Tests `flags.cancelRequested` before each new
// entry and each old one. Both archives are closed, old then new (an unfinished new one as it is),
// before this returns or throws InstallFailure, or the decoder's failure: Unknown for an old
// archive that is missing, no zip or damaged (an unlisted old entry that is encrypted, or stored
// with two different sizes, included); Message MSG_TEMP_WRITE_ERROR when the new archive or an
// entry in it cannot be written (an unlisted old entry stored with a method other than 0 or 8
// included); Unknown where there is no memory to deflate; Quiet on cancel.
void rebuildArchive(PayloadArchive& record, FileSystem& files, const InstallFlags& flags);

// The name under which the rebuild copies an old entry stored as `name` with the flag `flag`,
// and by which it matches the record's names: lower-cased as `names` lower-cases them (the file
// system's rule), or as text where the flag says the name is UTF-8.
std::string rebuiltEntryName(const std::string& name, std::uint16_t flag, const NameCase& names);
