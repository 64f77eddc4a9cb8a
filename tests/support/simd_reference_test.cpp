// The SSE2 routines of src/support against their scalar references, on the same inputs: every
// length up to 80 (past the 16-, 32- and 64-byte steps), every alignment of the input within 16
// bytes, a stop at every position and of every kind, high-bit bytes around it; and at the end
// of a readable page, so that a read past the input faults.
#include "support/utf16_narrowing.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace evtkit::support;

constexpr std::size_t kMaxLength = 80;
constexpr std::size_t kAlignments = 16;
constexpr std::uint8_t kUntouched = 0xCD;

// Bytes 1..0x7F, varied, the same on every run.
std::uint8_t AsciiAt(std::size_t i) { return static_cast<std::uint8_t>(1 + (i * 37 + 11) % 0x7F); }
// Bytes of any value, high bits set often.
std::uint8_t AnyAt(std::size_t i) { return static_cast<std::uint8_t>((i * 151 + 0x83) ^ (i >> 3)); }

// Units that stop an ASCII run, or a run before a NUL: their low and high bytes.
struct StopUnit {
  std::uint16_t unit;
  const char* what;
};
const StopUnit kStops[] = {
    {0x0000, "NUL"},           {0x0080, "first above ASCII"}, {0x00FF, "low byte 0xFF"},
    {0x0100, "high byte only"}, {0x7F00, "0x7F00"},            {0x8000, "sign bit only"},
    {0xFF80, "0xFF80"},        {0xFFFF, "0xFFFF"},
};

// A buffer that places its bytes at a chosen alignment within 16.
struct Placed {
  explicit Placed(std::size_t size, std::size_t alignment) : storage(size + 32, 0) {
    const auto base = reinterpret_cast<std::uintptr_t>(storage.data());
    data = storage.data() + ((16 - base % 16) % 16) + alignment;
  }
  std::vector<std::uint8_t> storage;
  std::uint8_t* data;
};

// Two readable pages and an unreadable one after them: bytes placed to end at the boundary.
class GuardedPage {
 public:
  GuardedPage() {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* map = mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return;
    base_ = static_cast<std::uint8_t*>(map);
    mprotect(base_ + 2 * page_, page_, PROT_NONE);
  }
  ~GuardedPage() {
    if (base_) munmap(base_, 3 * page_);
  }
  bool ok() const { return base_ != nullptr; }
  // `size` bytes that end where the unreadable page begins.
  std::uint8_t* EndingAtGuard(std::size_t size) { return base_ + 2 * page_ - size; }

 private:
  std::size_t page_ = 0;
  std::uint8_t* base_ = nullptr;
};

void PutUnit(std::uint8_t* at, std::uint16_t unit) {
  at[0] = static_cast<std::uint8_t>(unit);
  at[1] = static_cast<std::uint8_t>(unit >> 8);
}

#if defined(__SSE2__)

TEST(Utf16Narrowing, AsciiRunBeforeNulIsTheSameInBothForms) {
  std::vector<char> scalarOut, sse2Out;
  for (std::size_t units = 0; units <= kMaxLength; ++units)
    for (std::size_t alignment = 0; alignment < kAlignments; ++alignment) {
      Placed in(2 * units, alignment);
      for (std::size_t stopAt = 0; stopAt <= units; ++stopAt)
        for (const StopUnit& stop : kStops) {
          for (std::size_t i = 0; i < units; ++i) PutUnit(in.data + 2 * i, AsciiAt(i));
          if (stopAt < units) {
            PutUnit(in.data + 2 * stopAt, stop.unit);
            for (std::size_t i = stopAt + 1; i < units; ++i) PutUnit(in.data + 2 * i, std::uint16_t(AnyAt(i) << 8 | AnyAt(i + 1)));
          }
          scalarOut.assign(units + 1, char(kUntouched));
          sse2Out.assign(units + 1, char(kUntouched));
          const std::size_t scalar = NarrowAsciiUntilNulScalar(in.data, units, scalarOut.data());
          const std::size_t sse2 = NarrowAsciiUntilNulSse2(in.data, units, sse2Out.data());
          const auto where = [&] {
            return testing::Message() << units << " units at alignment " << alignment << ", " << stop.what << " at " << stopAt;
          };
          ASSERT_EQ(scalar, stopAt) << where();
          ASSERT_EQ(sse2, scalar) << where();
          for (std::size_t i = 0; i < scalar; ++i) ASSERT_EQ(sse2Out[i], scalarOut[i]) << where() << ", byte " << i;
          for (std::size_t i = 0; i < scalar; ++i) ASSERT_EQ(std::uint8_t(scalarOut[i]), AsciiAt(i)) << where() << ", byte " << i;
          // Room past the units given is never written.
          ASSERT_EQ(std::uint8_t(sse2Out[units]), kUntouched) << where();
          ASSERT_EQ(std::uint8_t(scalarOut[units]), kUntouched) << where();
        }
    }
}

TEST(Utf16Narrowing, AsciiRunIsTheSameInBothForms) {
  std::vector<char> scalarOut, sse2Out;
  for (std::size_t units = 0; units <= kMaxLength; ++units)
    for (std::size_t alignment = 0; alignment < kAlignments; alignment += 2) {  // char16_t keeps its own
      std::vector<char16_t> storage(units + 16);
      char16_t* in = storage.data() + alignment / 2;
      for (std::size_t stopAt = 0; stopAt <= units; ++stopAt)
        for (const StopUnit& stop : kStops) {
          for (std::size_t i = 0; i < units; ++i) in[i] = char16_t(i % 5 == 0 ? 0 : AsciiAt(i));  // NULs belong to the run
          if (stopAt < units) {
            if (stop.unit < 0x80) continue;  // NUL does not stop this run
            in[stopAt] = char16_t(stop.unit);
            for (std::size_t i = stopAt + 1; i < units; ++i) in[i] = char16_t(AnyAt(i) << 8 | AnyAt(i + 1));
          }
          scalarOut.assign(units + 1, char(kUntouched));
          sse2Out.assign(units + 1, char(kUntouched));
          const std::size_t scalar = NarrowAsciiScalar(in, units, scalarOut.data());
          const std::size_t sse2 = NarrowAsciiSse2(in, units, sse2Out.data());
          const auto where = [&] {
            return testing::Message() << units << " units at alignment " << alignment << ", " << stop.what << " at " << stopAt;
          };
          ASSERT_EQ(scalar, stopAt) << where();
          ASSERT_EQ(sse2, scalar) << where();
          for (std::size_t i = 0; i < scalar; ++i) ASSERT_EQ(sse2Out[i], scalarOut[i]) << where() << ", byte " << i;
          for (std::size_t i = 0; i < scalar; ++i) ASSERT_EQ(char16_t(std::uint8_t(scalarOut[i])), in[i]) << where() << ", byte " << i;
          ASSERT_EQ(std::uint8_t(sse2Out[units]), kUntouched) << where();
        }
    }
}

TEST(Utf16Narrowing, LowBytesAreTheSameInBothFormsAndExactlyAsManyAsUnits) {
  for (std::size_t units = 0; units <= kMaxLength; ++units)
    for (std::size_t alignment = 0; alignment < kAlignments; ++alignment)
      for (std::size_t outAlignment : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
        Placed in(2 * units, alignment);
        for (std::size_t i = 0; i < 2 * units; ++i) in.data[i] = AnyAt(i);
        Placed scalarOut(units + 1, outAlignment), sse2Out(units + 1, outAlignment);
        std::memset(scalarOut.data, kUntouched, units + 1);
        std::memset(sse2Out.data, kUntouched, units + 1);
        NarrowLowBytesScalar(in.data, units, scalarOut.data);
        NarrowLowBytesSse2(in.data, units, sse2Out.data);
        const auto where = [&] {
          return testing::Message() << units << " units at alignment " << alignment << ", out at " << outAlignment;
        };
        for (std::size_t i = 0; i < units; ++i) {
          ASSERT_EQ(scalarOut.data[i], in.data[2 * i]) << where() << ", byte " << i;
          ASSERT_EQ(sse2Out.data[i], scalarOut.data[i]) << where() << ", byte " << i;
        }
        ASSERT_EQ(sse2Out.data[units], kUntouched) << where();
        ASSERT_EQ(scalarOut.data[units], kUntouched) << where();
      }
}

#endif  // __SSE2__

// The forms that the code calls, on input that ends where memory stops being readable: none
// reads past what it was given.
TEST(SimdReference, NoFormReadsPastItsInput) {
  GuardedPage page;
  if (!page.ok()) GTEST_SKIP() << "no memory map for a guard page";
  for (std::size_t length = 0; length <= kMaxLength; ++length) {
    SCOPED_TRACE(testing::Message() << "length " << length);
    {
      std::uint8_t* units = page.EndingAtGuard(2 * length);
      for (std::size_t i = 0; i < length; ++i) PutUnit(units + 2 * i, 'b');
      std::vector<char> out(length + 1);
      std::vector<std::uint8_t> low(length + 1);
      EXPECT_EQ(NarrowAsciiUntilNul(units, length, out.data()), length);
      EXPECT_EQ(NarrowAsciiUntilNulScalar(units, length, out.data()), length);
      NarrowLowBytes(units, length, low.data());
      NarrowLowBytesScalar(units, length, low.data());
#if defined(__SSE2__)
      EXPECT_EQ(NarrowAsciiUntilNulSse2(units, length, out.data()), length);
      NarrowLowBytesSse2(units, length, low.data());
#endif
      auto* wide = reinterpret_cast<const char16_t*>(units);  // the page is aligned; 2 * length is even
      EXPECT_EQ(NarrowAscii(wide, length, out.data()), length);
      EXPECT_EQ(NarrowAsciiScalar(wide, length, out.data()), length);
#if defined(__SSE2__)
      EXPECT_EQ(NarrowAsciiSse2(wide, length, out.data()), length);
#endif
    }
  }
}

}  // namespace
