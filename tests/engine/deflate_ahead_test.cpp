#include "engine/deflate_ahead.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "engine/archive_rebuild.h"

namespace {

// A content costs itself and deflate's worst case for it: from about 2 GiB on, that is more
// than a 32-bit size holds, and such a content must be refused as the large one it is. Taken
// ahead, it would be read whole into memory.
TEST(DeflateAhead, TakesOnlyContentsThatFitHalfTheBudget) {
  DeflateAhead ahead(1, kDeflateAheadBudget);
  const struct {
    std::size_t size;
    bool taken;
    bool room;
  } cases[] = {
      {64 * 1024, true, true},
      {std::size_t{12} << 20, false, true},  // more than half the budget with deflate's bound
      {(std::size_t{1} << 31) - 1, false, false},
      {std::size_t{1} << 31, false, false},
      {std::size_t{0xFFFFFFFF}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(ahead.takes(c.size), c.taken);
    EXPECT_EQ(ahead.hasRoomFor(c.size), c.room);
  }
}

}  // namespace
