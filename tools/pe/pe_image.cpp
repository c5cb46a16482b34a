/*
 * Reads a PE32 image and writes a copy of it with the resource section rebuilt. The constructor
 * parses the headers, finds the section that the resource directory starts and refuses an image
 * that a rewrite would break, so the other methods use the sections and directories without
 * checking them again. One function works out the new layout, both for reporting the mapped size
 * and for writing. The writer patches a copy of the headers, streams the parts through a
 * checksumming sink and sets the checksum field last.
 */
#include "tools/pe/pe_image.h"

#include <algorithm>
#include <limits>

#include "engine/little_endian.h"
#include "tools/pe/pe_format.h"
#include "tools/pe/unusable_image.h"

namespace {

constexpr const char* kNotPe32 = "not a 32-bit Windows executable (PE32, i386)";
constexpr const char* kPast4Gib =
    "with the package it would pass the 4 GiB that a 32-bit image can address";

[[noreturn]] void refuse(const std::string& why) { throw UnusableImage(why); }

// Whether `size` bytes at `offset` lie in `image`.
bool within(ByteView image, std::uint64_t offset, std::uint64_t size) {
  // The first test keeps the subtraction from wrapping, where offset + size could overflow. In an
  // image of 100 bytes, 8 bytes at 96 fail, since only 4 are left.
  return offset <= image.size() && size <= image.size() - offset;
}

// Clearing the lowest set bit leaves zero only for a power of two: 0x1000 & 0xFFF is 0, but 0x1800
// & 0x17FF is 0x1000. Refusing zero also keeps alignUp from dividing by it.
bool isPowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The header's checksum, taken over an image's bytes as they come: their 16-bit little-endian
// words summed, each carry folded back in, then the image's length added.
class PeChecksum {
 public:
  void update(ByteView bytes) {
    std::size_t i = 0;
    // After an odd number of bytes, the last one was added as the low half of a word, so the first
    // byte here is its high half. The bytes 01 and 02 in two calls add 0x0001 and 0x0200, the same
    // as 0x0201 in one.
    if (length_ % 2 != 0 && !bytes.empty()) add(std::uint32_t{bytes[i++]} << 8);
    for (; i + 1 < bytes.size(); i += 2) add(bytes[i] | std::uint32_t{bytes[i + 1]} << 8);
    if (i < bytes.size()) add(bytes[i]);
    length_ += bytes.size();
  }

  std::uint32_t value() const {
    // The length is added after the folding and is not folded itself, so the result can exceed 16
    // bits.
    return ((sum_ & 0xFFFF) + (sum_ >> 16)) + static_cast<std::uint32_t>(length_);
  }

 private:
  void add(std::uint32_t word) {
    sum_ += word;
    // Both terms were at most 0xFFFF, so one fold brings the sum back into 16 bits: 0xFFFF +
    // 0x0002 = 0x10001 becomes 0x0002.
    sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
  }

  std::uint32_t sum_ = 0;
  std::uint64_t length_ = 0;
};

// Passes bytes on to an image's sink, and takes its checksum on the way.
class ChecksummingSink final : public ByteSink {
 public:
  explicit ChecksummingSink(ImageSink& out) : out_(out) {}

  void write(ByteView bytes) override {
    checksum_.update(bytes);
    out_.write(bytes);
  }

  std::uint32_t checksum() const { return checksum_.value(); }

 private:
  ImageSink& out_;
  PeChecksum checksum_;
};

}  // namespace

PeImage::PeImage(ByteView image) : image_(image) {
  // The size is tested first because the signature bytes and the field at 0x3C are read next: a
  // file under 64 bytes is refused.
  if (image.size() < kPeOffsetField + 4 || image[0] != 'M' || image[1] != 'Z') refuse(kNotPe32);
  const std::uint64_t signature = loadU32(image.data() + kPeOffsetField);
  if (!within(image, signature, 4 + kFileHeaderSize) ||
      loadU32(image.data() + signature) != kPeSignature) {
    refuse(kNotPe32);
  }
  const std::uint8_t* fileHeader = image.data() + signature + 4;
  optionalHeader_ = static_cast<std::size_t>(signature) + 4 + kFileHeaderSize;
  const std::size_t optionalSize = loadU16(fileHeader + kOptionalHeaderSizeField);
  // At least 96 bytes of optional header must be there, which covers each fixed field read below,
  // up to the directory count at 92.
  if (loadU16(fileHeader + kMachineField) != kMachineI386 || optionalSize < kDirectoriesOffset ||
      !within(image, optionalHeader_, optionalSize) ||
      loadU16(image.data() + optionalHeader_ + kMagicField) != kPe32Magic) {
    refuse(kNotPe32);
  }
  const std::uint8_t* optional = image.data() + optionalHeader_;
  directoryCount_ = loadU32(optional + kDirectoryCountField);
  // Directories 2, 4 and 5 are read by index later, so at least six must exist, and all that are
  // counted must fit: six need 96 + 6 * 8 = 144 bytes. The product is taken in 64 bits so that a
  // huge count cannot wrap.
  if (directoryCount_ <= kRelocationDirectory ||
      optionalSize < kDirectoriesOffset + std::uint64_t{directoryCount_} * kDirectorySize) {
    refuse("its header lacks the data directories of resources, certificates and relocations");
  }
  sectionAlignment_ = loadU32(optional + kSectionAlignmentField);
  fileAlignment_ = loadU32(optional + kFileAlignmentField);
  if (!isPowerOfTwo(sectionAlignment_) || !isPowerOfTwo(fileAlignment_)) {
    refuse("its header's alignments are not powers of two");
  }

  const std::size_t table = optionalHeader_ + optionalSize;
  const std::size_t count = loadU16(fileHeader + kSectionCountField);
  if (!within(image, table, count * kSectionHeaderSize)) {
    refuse("its section table reaches past the end of the file");
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t header = table + i * kSectionHeaderSize;
    // A name of the full eight characters has no terminating zero, so the search for one stops at
    // the field's end.
    const auto* name = reinterpret_cast<const char*>(image.data() + header);
    const Section section{header,
                          std::string(name, std::find(name, name + kSectionNameSize, '\0')),
                          loadU32(image.data() + header + kVirtualSizeField),
                          loadU32(image.data() + header + kVirtualAddressField),
                          loadU32(image.data() + header + kRawSizeField),
                          loadU32(image.data() + header + kRawOffsetField)};
    if (!within(image, section.rawOffset, section.rawSize)) {
      refuse("its section " + section.name + " reaches past the end of the file");
    }
    // Strictly rising addresses let a higher index stand for a place after the resources, and let
    // at most one section match the resource directory's address.
    if (!sections_.empty() && section.virtualAddress <= sections_.back().virtualAddress) {
      refuse("its sections are not in the order of their addresses");
    }
    sections_.push_back(section);
  }

  const std::uint32_t resources = directoryRva(kResourceDirectory);
  if (resources == 0) refuse("it has no resource section");
  const auto found = std::find_if(sections_.begin(), sections_.end(),
                                  [&](const Section& s) { return s.virtualAddress == resources; });
  if (found == sections_.end()) refuse("its resource directory does not start a section");
  resources_ = static_cast<std::size_t>(found - sections_.begin());
  // A rewrite keeps the file up to the resources, and the headers that it sets lie there.
  if (found->rawOffset < table + count * kSectionHeaderSize) {
    refuse("its resource section starts in the file before the end of its headers");
  }

  // These checks come last because they need the whole section list and the resource section's
  // index.
  checkWhatFollowsTheResources();
  checkTrailingBytes();
}

ResourceTree PeImage::resources() const {
  const Section& section = sections_[resources_];
  // Data entries give their bytes by RVA, so the reader needs the address at which the section is
  // mapped.
  return readResourceTree(contents(section), section.virtualAddress);
}

// Lays out the new image without writing. The resources keep their address and file offset, so
// nothing before them moves. With alignments of 0x200 (file) and 0x1000 (section), resources of
// 0x1234 bytes at address 0x5000 and offset 0x3000 take 0x1400 bytes in the file. Relocations of
// 0x300 bytes then go to offset 0x4400 and address 0x7000, and the image ends at 0x7300, rounded
// up to 0x8000.
PeImage::Rewrite PeImage::rewrite(const ResourceTree& resources) const {
  const Section& old = sections_[resources_];
  Rewrite to{.section = ResourceSection(resources, old.virtualAddress)};
  to.rawSize = alignUp(to.section.size(), fileAlignment_);
  to.imageEnd = old.virtualAddress + to.section.size();
  to.relocationsOffset = old.rawOffset + to.rawSize;
  if (resources_ + 1 < sections_.size()) {
    // They, and their directory with them, move to follow the resources wherever these end.
    const Section& relocations = sections_[resources_ + 1];
    to.relocationsRaw = image_.subspan(relocations.rawOffset, relocations.rawSize);
    to.relocationsAddress = alignUp(to.imageEnd, sectionAlignment_);
    to.imageEnd = to.relocationsAddress + relocations.virtualSize;
  }
  to.imageEnd = alignUp(to.imageEnd, sectionAlignment_);
  return to;
}

std::uint64_t PeImage::imageSizeWith(const ResourceTree& resources) const {
  return rewrite(resources).imageEnd;
}

void PeImage::withResources(const ResourceTree& resources, ImageSink& out) const {
  const Section& old = sections_[resources_];
  const Rewrite to = rewrite(resources);
  // The file's end is tested here and each field in put, all before the first write, so a refusal
  // leaves the sink untouched.
  if (to.relocationsOffset + to.relocationsRaw.size() > std::numeric_limits<std::uint32_t>::max()) {
    refuse(kPast4Gib);
  }

  // The file: all before the resources as it was, but for the headers that say where things
  // are; the new resource section; then the base relocations, if they followed it, as they were.
  const ByteView before = image_.first(old.rawOffset);
  std::vector<std::uint8_t> headers(before.begin(), before.end());
  const auto put = [&headers](std::size_t at, std::uint64_t value) {
    if (value > std::numeric_limits<std::uint32_t>::max()) refuse(kPast4Gib);
    storeU32(headers.data() + at, static_cast<std::uint32_t>(value));
  };
  const std::size_t optional = optionalHeader_;
  const std::size_t directories = optional + kDirectoriesOffset;
  put(old.header + kVirtualSizeField, to.section.size());
  put(old.header + kRawSizeField, to.rawSize);
  if (resources_ + 1 < sections_.size()) {
    const Section& relocations = sections_[resources_ + 1];
    put(relocations.header + kVirtualAddressField, to.relocationsAddress);
    put(relocations.header + kRawOffsetField, to.relocationsOffset);
    // The directory keeps its distance from the start of its section: 0x6010 in a section moved
    // from 0x6000 to 0x7000 becomes 0x7010.
    put(directories + kRelocationDirectory * kDirectorySize,
        directoryRva(kRelocationDirectory) - relocations.virtualAddress + to.relocationsAddress);
  }
  put(optional + kImageSizeField, to.imageEnd);
  // The header's total counts this section only if it is flagged as initialized data, so only then
  // does it change by the difference in raw size: 0x3000 becomes 0x2000 when the section shrinks
  // from 0x1400 to 0x400.
  if ((loadU32(headers.data() + old.header + kSectionFlagsField) & kSectionInitializedData) != 0) {
    // Modulo 2^32, as the field is kept.
    put(optional + kInitializedDataSizeField,
        (loadU32(headers.data() + optional + kInitializedDataSizeField) + to.rawSize -
         old.rawSize) &
            std::numeric_limits<std::uint32_t>::max());
  }
  // Only the size, the directory's second half, is set: the resources still start at the same
  // address.
  put(directories + kResourceDirectory * kDirectorySize + 4, to.section.size());
  put(directories + kCertificateDirectory * kDirectorySize, 0);
  put(directories + kCertificateDirectory * kDirectorySize + 4, 0);
  // The checksum is defined over the image with this field zero, so it must be cleared before the
  // headers reach the sink.
  put(optional + kChecksumField, 0);

  ChecksummingSink sink(out);
  sink.write(headers);
  to.section.writeTo(sink);
  // The zeros fill the section up to its raw size; without them the relocations would not start at
  // the offset put in their header.
  writeZeros(sink, to.rawSize - to.section.size());
  sink.write(to.relocationsRaw);
  std::uint8_t checksum[4];
  storeU32(checksum, sink.checksum());
  // This goes to the image's sink directly, so that the checksum does not count itself.
  out.overwrite(optional + kChecksumField, checksum);
}

// Takes the sum in three pieces, with zeros standing in for the stored field. The pieces may have
// odd lengths, since PeChecksum carries a half word over between calls.
bool PeImage::checksumMatches() const {
  const std::size_t field = optionalHeader_ + kChecksumField;
  constexpr std::uint8_t kZeroField[4] = {};
  PeChecksum checksum;
  checksum.update(image_.first(field));
  checksum.update(kZeroField);
  checksum.update(image_.subspan(field + 4));
  return loadU32(image_.data() + field) == checksum.value();
}

// The index must be below directoryCount_; nothing is checked here.
std::uint32_t PeImage::directoryRva(std::size_t index) const {
  return loadU32(image_.data() + optionalHeader_ + kDirectoriesOffset + index * kDirectorySize);
}

std::uint32_t PeImage::directorySize(std::size_t index) const {
  return loadU32(image_.data() + optionalHeader_ + kDirectoriesOffset + index * kDirectorySize + 4);
}

ByteView PeImage::contents(const Section& section) const {
  // Raw bytes past the virtual size are file padding, and virtual bytes past the raw size are not
  // in the file. A section of virtual size 0x1234 and raw size 0x1400 gives 0x1234 bytes.
  return image_.subspan(section.rawOffset, std::min(section.virtualSize, section.rawSize));
}

void PeImage::checkWhatFollowsTheResources() const {
  const Section& resources = sections_[resources_];
  // The rewrite copies the file only up to the resources, so each earlier section must have its
  // bytes there too. One without raw data has none to lose, and its offset is ignored.
  for (std::size_t i = 0; i < resources_; ++i) {
    const Section& s = sections_[i];
    if (s.rawSize != 0 && std::uint64_t{s.rawOffset} + s.rawSize > resources.rawOffset) {
      refuse("its section " + s.name + " lies in the file after the resources");
    }
  }

  // Only the base relocations can move: nothing points at them but their directory, and what
  // they point at stays where it is.
  const std::uint64_t relocations = directoryRva(kRelocationDirectory);
  const std::uint64_t relocationsEnd = relocations + directorySize(kRelocationDirectory);
  bool relocationsFollow = false;
  for (std::size_t i = resources_ + 1; i < sections_.size(); ++i) {
    const Section& s = sections_[i];
    // Only the section right after the resources can pass, and only if the whole relocation
    // directory lies in it; a second one is refused whatever it holds.
    if (i > resources_ + 1 || relocations < s.virtualAddress ||
        relocationsEnd > std::uint64_t{s.virtualAddress} + s.virtualSize) {
      refuse("its section " + s.name +
             " follows the resources and cannot be moved: only the base relocations can");
    }
    if (s.rawSize != 0 && s.rawOffset < std::uint64_t{resources.rawOffset} + resources.rawSize) {
      refuse("its section " + s.name + " lies in the file before the resources' end");
    }
    relocationsFollow = true;
  }
  // With no section after the resources, relocations that end at or before them are in the part
  // copied unchanged and need no move.
  if (relocations != 0 && !relocationsFollow && relocationsEnd > resources.virtualAddress) {
    refuse("its base relocations lie among the resources");
  }

  // The format defines 16 directories, though the header may count more.
  const std::size_t directories = std::min<std::size_t>(directoryCount_, 16);
  for (std::size_t d = 0; d < directories; ++d) {
    if (d == kResourceDirectory || d == kCertificateDirectory || d == kRelocationDirectory) {
      continue;
    }
    if (directoryRva(d) != 0 &&
        std::uint64_t{directoryRva(d)} + directorySize(d) > resources.virtualAddress) {
      refuse("its data directory " + std::to_string(d) + " points into the resources or past them");
    }
  }
  if (relocations != 0) checkRelocationTargets();
}

void PeImage::checkRelocationTargets() const {
  const std::uint32_t rva = directoryRva(kRelocationDirectory);
  const std::uint32_t size = directorySize(kRelocationDirectory);
  // The directory must lie in the part of a section that is both mapped and in the file, which
  // keeps the subspan below within bounds.
  const auto holder = std::find_if(sections_.begin(), sections_.end(), [&](const Section& s) {
    return rva >= s.virtualAddress &&
           std::uint64_t{rva} + size <=
               std::uint64_t{s.virtualAddress} + std::min(s.virtualSize, s.rawSize);
  });
  if (holder == sections_.end()) refuse("its base relocations do not lie whole in one section");
  const std::uint32_t resources = sections_[resources_].virtualAddress;
  ByteView blocks = contents(*holder).subspan(rva - holder->virtualAddress, size);
  while (!blocks.empty()) {
    const std::uint32_t blockSize =
        blocks.size() < kRelocationBlockHeaderSize ? 0 : loadU32(blocks.data() + 4);
    // Refusing sizes under 8 also makes the loop end, since a block of size 0 would leave the
    // remaining bytes as they are.
    if (blockSize < kRelocationBlockHeaderSize || blockSize > blocks.size()) {
      refuse("its base relocations are damaged");
    }
    const std::uint64_t page = loadU32(blocks.data());
    for (std::size_t i = kRelocationBlockHeaderSize; i + 2 <= blockSize; i += 2) {
      const std::uint16_t entry = loadU16(blocks.data() + i);
      // Entries of type 0 are padding and relocate nothing. For the others the whole 4-byte field
      // must end by the resources: with page 0x4000 and resources at 0x5000, offset 0xFFC just
      // fits, while 0xFFE reaches 0x5002 and is refused.
      if (entry >> 12 != 0 && page + (entry & 0xFFF) + kRelocatedFieldSize > resources) {
        refuse("a base relocation points into the resources or past them");
      }
    }
    blocks = blocks.subspan(blockSize);
  }
}

void PeImage::checkTrailingBytes() const {
  std::uint64_t end = 0;
  for (const Section& s : sections_) {
    // The largest end is sought because sections are ordered by address, not by file offset.
    if (s.rawSize != 0) end = std::max(end, std::uint64_t{s.rawOffset} + s.rawSize);
  }
  const std::uint64_t trailing = image_.size() - std::min<std::uint64_t>(end, image_.size());
  const std::uint64_t certificates = directoryRva(kCertificateDirectory);
  if (certificates == 0 && directorySize(kCertificateDirectory) == 0) {
    if (trailing != 0) {
      refuse(std::to_string(trailing) +
             " bytes follow its last section (an overlay), which a rewrite could not keep");
    }
    return;
  }
  // A signature's certificate table ends the file, after at most 7 bytes of padding.
  const bool padded = certificates >= end && certificates - end < 8 &&
                      certificates <= image_.size() &&
                      std::all_of(image_.begin() + static_cast<std::ptrdiff_t>(end),
                                  image_.begin() + static_cast<std::ptrdiff_t>(certificates),
                                  [](std::uint8_t byte) { return byte == 0; });
  // The table must reach the file's last byte exactly: with sections ending at 0x4404, a table at
  // 0x4408 after four zero bytes, in a file of 0x4A08 bytes, must have size 0x600.
  if (!padded || directorySize(kCertificateDirectory) != image_.size() - certificates) {
    refuse(
        "its certificate table does not end the file, or other bytes follow its last section "
        "(an overlay), which a rewrite could not keep");
  }
}
