#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "authoring/package_writer.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uintptr_t kTwoGib = 0x80000000u;

// `size` bytes of committed pages at or above 2 GiB (null when the process cannot have them);
// released when this object ends. A process is given low addresses first: the space below
// 2 GiB is taken up by reservations until one lands above it, and then given back.
class PagesAboveTwoGib {
 public:
  explicit PagesAboveTwoGib(std::size_t size) {
    const std::size_t chunk = std::max<std::size_t>(size, 64u << 20);
    std::vector<void*> below;
    while (void* reserved = VirtualAlloc(nullptr, chunk, MEM_RESERVE, PAGE_NOACCESS)) {
      if (reinterpret_cast<std::uintptr_t>(reserved) < kTwoGib) {
        below.push_back(reserved);
        continue;
      }
      address_ = reserved;
      if (VirtualAlloc(reserved, size, MEM_COMMIT, PAGE_READWRITE) == nullptr) release();
      break;
    }
    for (void* reserved : below) VirtualFree(reserved, 0, MEM_RELEASE);
  }
  ~PagesAboveTwoGib() { release(); }
  PagesAboveTwoGib(const PagesAboveTwoGib&) = delete;
  PagesAboveTwoGib& operator=(const PagesAboveTwoGib&) = delete;

  std::uint8_t* get() const { return static_cast<std::uint8_t*>(address_); }

 private:
  void release() {
    if (address_ != nullptr) VirtualFree(address_, 0, MEM_RELEASE);
    address_ = nullptr;
  }

  void* address_ = nullptr;
};

// A 32-bit build is linked large-address-aware: on 64-bit Windows its address space reaches
// past 2 GiB, and the engine works on bytes that lie there.
TEST(AddressSpace, ReachesPastTwoGib) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  EXPECT_GT(reinterpret_cast<std::uintptr_t>(info.lpMaximumApplicationAddress), kTwoGib);
}

TEST(AddressSpace, PackageAboveTwoGibUnpacks) {
  Bytes payload(256 * 1024);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    payload[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  }
  const Bytes package = writePackage(payload, {.dictionarySize = 1u << 16, .x86Filter = true});
  const PagesAboveTwoGib high(package.size());
  ASSERT_NE(high.get(), nullptr);
  ASSERT_GE(reinterpret_cast<std::uintptr_t>(high.get()), kTwoGib);
  std::memcpy(high.get(), package.data(), package.size());

  EXPECT_EQ(decodedPayload(ByteView(high.get(), package.size())), payload);
}

}  // namespace
