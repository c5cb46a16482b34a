#pragma once

// Zip archives built and taken apart byte by byte, without minizip: fixtures for the archive
// tests, and a check of every header that the rebuild writes.

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// One entry as it is stored in an archive: the fields of its headers and its stored bytes.
struct ZipEntry {
  std::string name;
  Bytes stored;
  std::uint16_t method = 0;
  std::uint16_t flag = 0;
  std::uint32_t dosDate = 0;
  std::uint32_t crc = 0;
  std::uint32_t size = 0;  // uncompressed
  std::uint32_t externalAttributes = 0;
  std::uint16_t internalAttributes = 0;
  std::string extra;    // the same in the local and the central header
  std::string comment;  // the central header's
};

// An entry stored (method 0) or deflated by zlib (method 8, level 6), dated `dosDate`.
ZipEntry storedEntry(std::string name, std::string_view content,
                     std::uint32_t dosDate = 0x5A8C6B2E);
ZipEntry deflatedEntry(std::string name, std::string_view content,
                       std::uint32_t dosDate = 0x5A8C6B2E);

// A whole archive: local headers with their data, the central directory, the end record.
Bytes buildZip(const std::vector<ZipEntry>& entries, const std::string& comment = "");

// Takes apart an archive without zip64 records or a comment, in central-directory order.
// Throws std::runtime_error where the archive is malformed or a local header disagrees with
// its central header. The extra field read is the central one; both must have the same length.
std::vector<ZipEntry> parseZip(const Bytes& archive);

// The uncompressed bytes of a stored or deflated entry.
Bytes contentOf(const ZipEntry& entry);
