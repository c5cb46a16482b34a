#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/byte_view.h"
#include "tools/pe/image_sink.h"
#include "tools/pe/resource_tree.h"

// A 32-bit Windows executable (PE32, i386) whose resources can be rewritten: what the linker
// makes of the installer, with its resource section followed by nothing, or by the base
// relocations alone. Reads the bytes it is given, which must outlive it.
class PeImage {
 public:
  // Reads and checks the headers of `image`. Throws UnusableImage when it is no 32-bit
  // Windows executable; when it has no resource directory, or one that does not start a
  // section, or a section that starts in the file among the headers; and when it holds what
  // a rewrite of its resources could not keep: a section after the resources other than the
  // base relocations, a data directory or a base relocation that points into the resources or
  // past them, or bytes after the last section other than a certificate table.
  explicit PeImage(ByteView image);

  // Its resources, views into the image. Throws UnusableImage when they cannot be read.
  ResourceTree resources() const;

  // Whether the header's checksum is the image's, as withResources makes it.
  bool checksumMatches() const;

  // Writes to `out` a copy of the image whose resources are `resources`: the resource section
  // rebuilt where it was, the base relocations moved to follow it, and the section and image
  // sizes, the data directories and the header's checksum made to match. A certificate table is
  // left out, and its directory cleared: the signature it holds would no longer match. The
  // resources' bytes pass through a piece at a time. Throws UnusableImage, before anything is
  // written, when the image would pass 4 GiB.
  void withResources(const ResourceTree& resources, ImageSink& out) const;

  // The size of the image as mapped (its header's SizeOfImage) that withResources would give
  // it with `resources`. Throws UnusableImage as withResources does when it lays them out.
  std::uint64_t imageSizeWith(const ResourceTree& resources) const;

 private:
  struct Section {
    std::size_t header;  // where its header is in the image
    std::string name;
    std::uint32_t virtualSize;
    std::uint32_t virtualAddress;
    std::uint32_t rawSize;
    std::uint32_t rawOffset;
  };

  // What a rewrite with other resources makes: the section, and where what follows it lies.
  struct Rewrite {
    ResourceSection section;
    std::uint64_t rawSize = 0;             // the section's in the file
    ByteView relocationsRaw = {};          // the base relocations' bytes, when they follow it
    std::uint64_t relocationsOffset = 0;   // where they then lie in the file
    std::uint64_t relocationsAddress = 0;  // and as mapped
    std::uint64_t imageEnd = 0;            // the image's size as mapped
  };

  Rewrite rewrite(const ResourceTree& resources) const;
  std::uint32_t directoryRva(std::size_t index) const;
  std::uint32_t directorySize(std::size_t index) const;
  // The bytes of `section` as it is mapped, as far as the file holds them.
  ByteView contents(const Section& section) const;
  // The checks of the constructor that keep a rewrite from breaking what it does not rebuild.
  void checkWhatFollowsTheResources() const;
  void checkRelocationTargets() const;
  void checkTrailingBytes() const;

  ByteView image_;
  std::size_t optionalHeader_ = 0;  // where the optional header starts
  std::uint32_t directoryCount_ = 0;
  std::uint32_t sectionAlignment_ = 0;
  std::uint32_t fileAlignment_ = 0;
  std::vector<Section> sections_;  // in the order of the section table, by address
  std::size_t resources_ = 0;      // the resource section's index in sections_
};
