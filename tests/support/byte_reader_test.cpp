/*
 * Checks bounds-checked reading of little-endian integers from a byte range, the cutting of
 * sub-ranges, and the matching store and load functions. Reads within range are compared by value,
 * and those that touch a byte outside must yield a result that tests false. Many offsets sit at
 * the very end or near the 64-bit maximum, where careless addition would wrap.
 */
#include "support/byte_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

using evtkit::support::ByteView;

// Ten bytes whose low digit is their position plus one, so a wrong offset shows in the value. The
// last two have the high bit set to expose sign extension.
const std::vector<std::uint8_t> kBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xF9, 0xFA};

TEST(ByteView, ReadsLittleEndianValuesWhollyInside) {
  const ByteView view(kBytes);
  EXPECT_EQ(view.U8(9), 0xFA);
  EXPECT_EQ(view.U16(0), 0x0201);
  EXPECT_EQ(view.U16(8), 0xFAF9);
  EXPECT_EQ(view.U32(1), 0x05040302u);
  EXPECT_EQ(view.U32(6), 0xFAF90807u);  // high bytes do not sign-extend
  EXPECT_EQ(view.U64(2), 0xFAF9080706050403ull);
}

TEST(ByteView, RefusesEveryValueThatDoesNotLieWhollyInside) {
  const ByteView view(kBytes);
  constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t offset;
    int width;
  };
  // At the end, one past it, and offsets that wrap when the width is added.
  for (const Case& c : {Case{10, 1}, Case{9, 2}, Case{7, 4}, Case{3, 8}, Case{11, 1}, Case{kHuge, 1}, Case{kHuge - 1, 2},
                        Case{kHuge - 3, 4}, Case{kHuge - 7, 8}}) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", width " << c.width);
    // For kHuge - 3 and width 4 the sum wraps to 0, so comparing offset + width with the size
    // would wrongly accept it.
    switch (c.width) {
      case 1: EXPECT_FALSE(view.U8(c.offset)); break;
      case 2: EXPECT_FALSE(view.U16(c.offset)); break;
      case 4: EXPECT_FALSE(view.U32(c.offset)); break;
      default: EXPECT_FALSE(view.U64(c.offset)); break;
    }
  }
  EXPECT_FALSE(ByteView().U8(0));
}

TEST(ByteView, ContainsAndSubTakeOffsetAndLengthTogetherWithoutOverflow) {
  const ByteView view(kBytes);
  EXPECT_TRUE(view.Contains(0, 10));
  EXPECT_TRUE(view.Contains(10, 0));  // an empty range at the end
  EXPECT_FALSE(view.Contains(11, 0));
  EXPECT_FALSE(view.Contains(1, 10));
  // 2 plus the maximum wraps to 1, which would look like a range inside the ten bytes.
  EXPECT_FALSE(view.Contains(2, std::numeric_limits<std::uint64_t>::max()));
  EXPECT_FALSE(view.Contains(std::numeric_limits<std::uint64_t>::max(), 2));

  const auto sub = view.Sub(4, 4);
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->size(), 4u);
  EXPECT_EQ(sub->U32(0), 0x08070605u);
  EXPECT_FALSE(sub->U8(4));  // the sub-view ends where it was cut, not where its bytes do
  // 8 + 3 = 11 is one byte too many; the range is refused, not shortened.
  EXPECT_FALSE(view.Sub(8, 3));
}

TEST(ByteView, StoresAreReadBackByLoads) {
  std::uint8_t bytes[8] = {};
  evtkit::support::StoreLe16(bytes, 0xA1B2);
  EXPECT_EQ(bytes[0], 0xB2);
  EXPECT_EQ(evtkit::support::LoadLe16(bytes), 0xA1B2);
  evtkit::support::StoreLe32(bytes, 0xDEADBEEFu);
  EXPECT_EQ(bytes[0], 0xEF);
  EXPECT_EQ(bytes[3], 0xDE);
  EXPECT_EQ(evtkit::support::LoadLe32(bytes), 0xDEADBEEFu);
  evtkit::support::StoreLe64(bytes, 0x0102030405060708ull);
  EXPECT_EQ(bytes[0], 0x08);
  EXPECT_EQ(bytes[7], 0x01);
  EXPECT_EQ(evtkit::support::LoadLe64(bytes), 0x0102030405060708ull);
}

}  // namespace
