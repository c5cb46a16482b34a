#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "engine/byte_streams.h"
#include "engine/byte_view.h"
#include "tools/pe/resource_bytes.h"

// A resource's type, name or language: a name (UTF-16) or a number below 2^31. Names sort
// before numbers, and among themselves by their UTF-16 units, as a resource directory keeps
// its entries for the system's binary search.
using ResourceKey = std::variant<std::u16string, std::uint32_t>;

// One resource: its bytes, and the code page that its data entry names.
struct Resource {
  ResourceBytes bytes;
  std::uint32_t codePage = 0;
};

// An executable's resources by type, then name, then language: the three levels of its
// resource directory.
using ResourceTree = std::map<ResourceKey, std::map<ResourceKey, std::map<ResourceKey, Resource>>>;

// Reads the resource directory at the start of `section`, an image's section as it is mapped at
// `sectionRva`. The resources' bytes are views into `section`. Throws UnusableImage when a
// table, name, data entry or resource lies outside the section, when the tree is not three
// levels deep, or when a table holds one key twice.
ResourceTree readResourceTree(ByteView section, std::uint32_t sectionRva);

// `tree` laid out as a resource section to be mapped at `sectionRva`: the tables, depth first,
// then the names, the data entries, and the resources' bytes, each at an 8-byte boundary; its
// size a multiple of 4. The same tree gives the same bytes. It holds the tables, names and data
// entries, and writes the resources' bytes from the tree, which must outlive it.
class ResourceSection {
 public:
  // Lays out `tree`. Throws UnusableImage when a table or a name would hold more than 65535
  // entries, or a resource would reach past the 4 GiB that the section's addresses cover.
  ResourceSection(const ResourceTree& tree, std::uint32_t sectionRva);

  std::uint64_t size() const { return size_; }

  // Writes the section to `sink`: the resources' bytes a piece at a time, as they hand them out.
  void writeTo(ByteSink& sink) const;

  // A resource's bytes and where they start in the section.
  struct Placed {
    std::uint64_t offset;
    const ResourceBytes* bytes;
  };

 private:
  std::vector<std::uint8_t> directory_;  // the tables, names and data entries
  std::vector<Placed> resources_;        // in the order of their offsets
  std::uint64_t size_ = 0;
};
