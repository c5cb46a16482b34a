/*
 * Turns a resource section into a three-level map, and lays such a map out as a section again.
 * Reading starts from the table at offset 0 and checks each range against the section before
 * loading from it. Writing goes over the tree twice: the first pass adds up the space for tables,
 * names and data entries, and the second fills regions fixed by those sums, so both must count
 * alike. The resources' bytes are only given offsets during layout, and writeTo() fetches them
 * from the tree later.
 */
#include "tools/pe/resource_tree.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "engine/little_endian.h"
#include "tools/pe/pe_format.h"
#include "tools/pe/unusable_image.h"

namespace {

[[noreturn]] void refuse(const std::string& why) {
  throw UnusableImage("its resources cannot be read: " + why);
}

// Checks that `size` bytes at `offset` lie in `section`.
void checkWithin(ByteView section, std::uint64_t offset, std::uint64_t size, const char* what) {
  // The sum `offset + size` is never formed, so it cannot overflow, and the first test keeps the
  // subtraction from wrapping. In a section of 100 bytes, 8 bytes at 96 are refused, since only 4
  // remain.
  if (offset > section.size() || size > section.size() - offset) {
    refuse(std::string(what) + " lies outside the resource section");
  }
}

// Without the kNamedKey bit the word is the number itself. With it, the other bits are an offset
// from the section's start to a 16-bit length and then that many UTF-16 units. The length counts
// units, not bytes: a name of 3 units at 200 takes bytes 200 to 207.
ResourceKey readKey(ByteView section, std::uint32_t key) {
  if ((key & kNamedKey) == 0) return key;
  const std::uint32_t at = key & ~kNamedKey;
  checkWithin(section, at, 2, "a name");
  const std::size_t length = loadU16(section.data() + at);
  checkWithin(section, std::uint64_t{at} + 2, 2 * length, "a name");
  std::u16string name(length, u'\0');
  for (std::size_t i = 0; i < length; ++i) {
    name[i] = static_cast<char16_t>(loadU16(section.data() + at + 2 + 2 * i));
  }
  return name;
}

// The entries of the table at `offset`: each key, and the word that says where it leads.
std::map<ResourceKey, std::uint32_t> readTable(ByteView section, std::uint32_t offset) {
  checkWithin(section, offset, kResourceTableSize, "a table");
  const std::uint8_t* table = section.data() + offset;
  const std::size_t count =
      std::size_t{loadU16(table + kNamedEntryCountField)} + loadU16(table + kIdEntryCountField);
  // One check covers all the entries, so the loop can load them without checking each; the names
  // they lead to are checked in readKey().
  checkWithin(section, std::uint64_t{offset} + kResourceTableSize, count * kResourceEntrySize,
              "a table");
  std::map<ResourceKey, std::uint32_t> entries;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = table + kResourceTableSize + i * kResourceEntrySize;
    // The map sorts by key, so the order of entries in the section is not kept. emplace() leaves
    // an existing key alone and reports it, which is how a duplicate is found.
    if (!entries.emplace(readKey(section, loadU32(entry)), loadU32(entry + 4)).second) {
      refuse("a table holds one key twice");
    }
  }
  return entries;
}

std::uint32_t subtable(std::uint32_t target) {
  if ((target & kSubtable) == 0) refuse("a resource stands where a table of them belongs");
  return target & ~kSubtable;
}

// The data entry is found by its offset in the section, but it gives the resource's place as an
// address in the image. With the section at 0x5000, an address of 0x5120 means offset 0x120.
Resource readResource(ByteView section, std::uint32_t sectionRva, std::uint32_t target) {
  if ((target & kSubtable) != 0) refuse("the tree is deeper than type, name and language");
  checkWithin(section, target, kResourceDataEntrySize, "a data entry");
  const std::uint8_t* entry = section.data() + target;
  const std::uint32_t rva = loadU32(entry);
  // Must come before the unsigned subtraction, which would wrap for a smaller address.
  if (rva < sectionRva) refuse("a resource lies outside the resource section");
  checkWithin(section, rva - sectionRva, loadU32(entry + 4), "a resource");
  return {ResourceBytes(section.subspan(rva - sectionRva, loadU32(entry + 4))), loadU32(entry + 8)};
}

std::size_t tableSize(std::size_t entries) {
  return kResourceTableSize + entries * kResourceEntrySize;
}

// Must equal what SectionWriter::entry() writes for the key: a length and the units for a name,
// nothing for a number. A name used by several entries is counted, and stored, once for each.
std::size_t nameSize(const ResourceKey& key) {
  const auto* name = std::get_if<std::u16string>(&key);
  return name == nullptr ? 0 : 2 + 2 * name->size();
}

// table() passes named and numbered entries separately, so the limit applies to each kind, not to
// their sum.
std::uint16_t count16(std::size_t count) {
  if (count > std::numeric_limits<std::uint16_t>::max()) {
    throw UnusableImage("its resources would need a table or a name of more than 65535 entries");
  }
  return static_cast<std::uint16_t>(count);
}

// Lays out a resource section whose parts were counted beforehand, each in a region of its own:
// the tables from the start in the order they are placed, then the names, the data entries,
// and the resources' bytes last, which are placed but not copied.
class SectionWriter {
 public:
  // Members are initialised in the order of their declarations, on which this list depends:
  // `directory_` takes its size from `nextDataEntry_`, and `end_` from `directory_`. With 72 bytes
  // of tables and 10 of names, names start at 72 and data entries at 84, which is 82 rounded up to
  // a multiple of 4. The buffer starts zeroed, so fields that are not stored stay 0.
  SectionWriter(std::size_t tablesSize, std::size_t namesSize, std::size_t resourceCount,
                std::uint32_t sectionRva)
      : sectionRva_(sectionRva),
        nextName_(tablesSize),
        nextDataEntry_(alignUp(tablesSize + namesSize, 4)),
        directory_(nextDataEntry_ + resourceCount * kResourceDataEntrySize),
        end_(directory_.size()) {}

  // Places the next table, for the keys of `entries`; returns its offset.
  template <typename Entries>
  std::uint32_t table(const Entries& entries) {
    const std::size_t at = nextTable_;
    nextTable_ += tableSize(entries.size());
    // The two counts alone tell a reader where names end and numbers begin. That holds because the
    // map's order puts names first and the caller numbers entries in that order.
    std::size_t named = 0;
    for (const auto& entry : entries) {
      if (std::holds_alternative<std::u16string>(entry.first)) ++named;
    }
    storeU16(directory_.data() + at + kNamedEntryCountField, count16(named));
    storeU16(directory_.data() + at + kIdEntryCountField, count16(entries.size() - named));
    return static_cast<std::uint32_t>(at);
  }

  // Writes entry `index` of the table at `table`: `key`, leading to `target`.
  void entry(std::uint32_t table, std::size_t index, const ResourceKey& key, std::uint32_t target) {
    std::uint8_t* entry =
        directory_.data() + table + kResourceTableSize + index * kResourceEntrySize;
    if (const auto* name = std::get_if<std::u16string>(&key)) {
      // A name of 3 units at 72 has its length at 72 and its units at 74, 76 and 78, and leaves
      // `nextName_` at 80 for the next name.
      storeU32(entry, kNamedKey | static_cast<std::uint32_t>(nextName_));
      storeU16(directory_.data() + nextName_, count16(name->size()));
      for (const char16_t unit : *name) {
        nextName_ += 2;
        storeU16(directory_.data() + nextName_, unit);
      }
      nextName_ += 2;
    } else {
      storeU32(entry, std::get<std::uint32_t>(key));
    }
    storeU32(entry + 4, target);
  }

  // Writes `resource`'s data entry and places its bytes; returns the data entry's offset.
  std::uint32_t resource(const Resource& resource) {
    end_ = alignUp(end_, kResourceDataAlignment);
    const std::uint64_t rva = sectionRva_ + end_;
    const std::uint64_t size = resource.bytes.size();
    // The sum above is made in 64 bits, so it can be tested here, and the first test keeps `max -
    // rva` from wrapping. At address 0xFFFFFFF0 a resource of 15 bytes passes and one of 16 is
    // refused.
    if (rva > std::numeric_limits<std::uint32_t>::max() ||
        size > std::numeric_limits<std::uint32_t>::max() - rva) {
      throw UnusableImage("its resources would reach past the 4 GiB that its addresses cover");
    }
    const std::size_t at = nextDataEntry_;
    nextDataEntry_ += kResourceDataEntrySize;
    storeU32(directory_.data() + at, static_cast<std::uint32_t>(rva));
    storeU32(directory_.data() + at + 4, static_cast<std::uint32_t>(size));
    storeU32(directory_.data() + at + 8, resource.codePage);
    // Here the offset counts from the section's start, as writeTo() needs it, while the data entry
    // holds the address with `sectionRva_` added. The pointer leads into the caller's tree.
    placed_.push_back({end_, &resource.bytes});
    end_ += size;
    return static_cast<std::uint32_t>(at);
  }

  // Gives the buffer away, so it must follow the last table(), entry() and resource().
  std::vector<std::uint8_t> takeDirectory() { return std::move(directory_); }
  std::vector<ResourceSection::Placed> takePlaced() { return std::move(placed_); }
  // The section's size as the linker leaves it: the last resource's bytes are padded as every
  // resource's are.
  std::uint64_t size() const { return alignUp(end_, kResourceDataAlignment); }

 private:
  std::uint32_t sectionRva_;
  // The next free offset in each region. Nothing checks them against the region's end; the
  // constructor's sums must be right.
  std::size_t nextTable_ = 0;
  std::size_t nextName_;
  std::size_t nextDataEntry_;
  std::vector<std::uint8_t> directory_;
  // Where the bytes placed so far end, counted from the section's start.
  std::uint64_t end_;
  std::vector<ResourceSection::Placed> placed_;
};

}  // namespace

// The descent stops at three levels, so even a table that leads back to itself cannot make it run
// forever.
ResourceTree readResourceTree(ByteView section, std::uint32_t sectionRva) {
  ResourceTree tree;
  for (const auto& [type, typeTarget] : readTable(section, 0)) {
    // Made before the subtable is read, so a type whose table is empty still gets its place in the
    // tree.
    auto& byName = tree[type];
    for (const auto& [name, nameTarget] : readTable(section, subtable(typeTarget))) {
      auto& byLanguage = byName[name];
      for (const auto& [language, target] : readTable(section, subtable(nameTarget))) {
        byLanguage.emplace(language, readResource(section, sectionRva, target));
      }
    }
  }
  return tree;
}

ResourceSection::ResourceSection(const ResourceTree& tree, std::uint32_t sectionRva) {
  // One table for the root, one for each type and one for each name; a language leads straight to
  // a data entry. One type with two names of one language each needs 4 tables and 2 data entries.
  std::size_t tablesSize = tableSize(tree.size());
  std::size_t namesSize = 0;
  std::size_t resourceCount = 0;
  for (const auto& [type, byName] : tree) {
    tablesSize += tableSize(byName.size());
    namesSize += nameSize(type);
    for (const auto& [name, byLanguage] : byName) {
      tablesSize += tableSize(byLanguage.size());
      namesSize += nameSize(name);
      for (const auto& entry : byLanguage) namesSize += nameSize(entry.first);
      resourceCount += byLanguage.size();
    }
  }

  SectionWriter writer(tablesSize, namesSize, resourceCount, sectionRva);
  const std::uint32_t root = writer.table(tree);
  std::size_t typeIndex = 0;
  for (const auto& [type, byName] : tree) {
    // A table is placed before the entry that leads to it, because the entry stores its offset.
    const std::uint32_t typeTable = writer.table(byName);
    writer.entry(root, typeIndex++, type, typeTable | kSubtable);
    std::size_t nameIndex = 0;
    for (const auto& [name, byLanguage] : byName) {
      const std::uint32_t nameTable = writer.table(byLanguage);
      writer.entry(typeTable, nameIndex++, name, nameTable | kSubtable);
      std::size_t languageIndex = 0;
      for (const auto& [language, resource] : byLanguage) {
        // The offset goes in without kSubtable, which marks the end of the descent for
        // readResource().
        writer.entry(nameTable, languageIndex++, language, writer.resource(resource));
      }
    }
  }
  size_ = writer.size();
  directory_ = writer.takeDirectory();
  resources_ = writer.takePlaced();
}

void ResourceSection::writeTo(ByteSink& sink) const {
  sink.write(directory_);
  std::uint64_t written = directory_.size();
  for (const Placed& resource : resources_) {
    // Offsets rise and each is at or past the previous end, so the difference cannot wrap. After a
    // directory of 100 bytes, a resource of 5 bytes at 104 follows 4 zeros, and the next, at 112,
    // follows 3.
    writeZeros(sink, resource.offset - written);
    resource.bytes->writeTo(sink);
    written = resource.offset + resource.bytes->size();
  }
  writeZeros(sink, size_ - written);
}
