#include "support/hash_mix.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace {

using evtkit::support::HashMix;

TEST(HashMix, IsExclusiveOrThenTheGoldenRatioMultiplication) {
  static_assert(HashMix(0, 1) == 0x9E3779B97F4A7C15ull);
  EXPECT_EQ(HashMix(0x1234, 0x1234), 0u);
  EXPECT_EQ(HashMix(5, 3), (5ull ^ 3ull) * 0x9E3779B97F4A7C15ull);
}

TEST(HashMix, SmallValuesSpreadOverTheTopBits) {
  // The direct-mapped caches take their place from the top bits of one step: consecutive
  // identifiers must not crowd into a few places.
  std::set<std::uint64_t> topBytes;
  for (std::uint64_t value = 0; value < 256; ++value) topBytes.insert(HashMix(0x1000, value) >> 56);
  EXPECT_GE(topBytes.size(), 200u);
}

}  // namespace
