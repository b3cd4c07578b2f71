#include "mapped_array.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace {

struct GrowthCase {
  std::size_t capacity;  // before
  std::size_t count;     // asked for
  std::size_t most;      // the ceiling on doubling
  std::size_t grown;     // capacity after
};

class MappedArrayReserve : public ::testing::TestWithParam<GrowthCase> {};

// Growth doubles to save moves, but never past the ceiling unless the count
// itself asks for more: a buffer capped at what memory allows must not double
// past it and fail where the text would have fitted.
TEST_P(MappedArrayReserve, DoublesUpToTheCeiling) {
  MappedArray<char> array;
  array.reserve(GetParam().capacity);
  std::memset(array.data(), 'a', GetParam().capacity);
  array.reserve(GetParam().count, GetParam().most);
  EXPECT_EQ(array.capacity(), GetParam().grown);
  // What was there stays, and the new room is zero.
  EXPECT_EQ(array.data()[GetParam().capacity - 1], 'a');
  EXPECT_EQ(array.data()[GetParam().grown - 1], GetParam().grown > GetParam().capacity ? 0 : 'a');
}

INSTANTIATE_TEST_SUITE_P(Sizes, MappedArrayReserve,
                         ::testing::Values(GrowthCase{4096, 4097, std::size_t{1} << 30, 8192},
                                           GrowthCase{4096, 4097, 6000, 6000},
                                           GrowthCase{4096, 4097, 4097, 4097},
                                           GrowthCase{4096, 9000, 6000, 9000},
                                           GrowthCase{4096, 100, 6000, 4096}));

TEST(MappedArrayShrink, KeepsTheFirstElements) {
  MappedArray<char> array;
  array.reserve(1 << 20);
  std::memset(array.data(), 'b', 1 << 20);
  array.shrink_to(10);
  EXPECT_EQ(array.capacity(), 10U);
  EXPECT_EQ(std::string(array.data(), 10), std::string(10, 'b'));
  array.shrink_to(20);  // never grows
  EXPECT_EQ(array.capacity(), 10U);
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer sees the end of a block: a read one past it is reported.
TEST(MappedArrayUnderAddressSanitizer, ReportsAReadPastTheEnd) {
  MappedArray<char> array;
  array.reserve(100);
  EXPECT_DEATH(
      {
        volatile char past = array.data()[array.capacity()];
        (void)past;
      },
      "heap-buffer-overflow");
}
#endif

}  // namespace
