/*
 * Checks how typed event-log values become text, numbers, SIDs and times, and how text is parsed
 * back. Most checks build a value from a type code and raw bytes, pass it to one conversion and
 * compare the result, with rendered text compared as UTF-8. Malformed input is part of the
 * contract: rendering falls back to a hex dump, while the parsers return an empty result. The
 * tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "common/evtx_test_support.h"
#include "formats/evtx/evtx_value.h"

namespace evtx = evtkit::win32::evtx;
using evtx_test::Utf8;

namespace {

struct RenderCase {
  const char* what;
  evtx::Value value;
  const char* text;
};

TEST(EvtxValue, RendersEveryTypeAsWindowsWritesItsXml) {
  using namespace evtx;
  // Some rows pin rules that are easy to break. A GUID stores its first three fields low byte
  // first, so 25 96 84 54 prints as 54849625. The third SYSTEMTIME number is the day of the week
  // and is not printed. A bool is tested as a whole integer: 0x100 has a zero low byte and is
  // still true. A SID authority that needs more than 32 bits prints in hex. Data whose length does
  // not fit its type prints as plain hex, so no bytes are lost.
  const std::vector<RenderCase> cases = {
      {"null", NullValue(), ""},
      {"string", StringValue(u"Print Spooler"), "Print Spooler"},
      {"string with terminator", Value{kStringType, {'a', 0, 0, 0}}, "a"},
      {"ansi string", AnsiStringValue("caf\xe9"), "caf\xc3\xa9"},
      {"int8", IntegerValue(kInt8Type, 0xFF), "-1"},
      {"uint8", IntegerValue(kUInt8Type, 0xFF), "255"},
      {"int16", IntegerValue(kInt16Type, 0x8000), "-32768"},
      {"uint16", IntegerValue(kUInt16Type, 7036), "7036"},
      {"int32", IntegerValue(kInt32Type, 0xFFFFFFFE), "-2"},
      {"uint32", IntegerValue(kUInt32Type, 4294967295u), "4294967295"},
      {"int64", IntegerValue(kInt64Type, ~std::uint64_t{0}), "-1"},
      {"uint64", IntegerValue(kUInt64Type, 18446744073709551615ull), "18446744073709551615"},
      {"hex int32", IntegerValue(kHexInt32Type, 0xC000006D), "0xc000006d"},
      {"hex int64", IntegerValue(kHexInt64Type, 0x3E7), "0x3e7"},
      {"hex int64 zero", IntegerValue(kHexInt64Type, 0), "0x0"},
      {"size_t of 8 bytes", IntegerValue(kSizeTType, 0x1000), "0x1000"},
      {"real32", Real32Value(1.5f), "1.5"},
      {"real64", Real64Value(-0.25), "-0.25"},
      {"bool true", IntegerValue(kBoolType, 1), "true"},
      {"bool false", IntegerValue(kBoolType, 0), "false"},
      {"bool outside 0 and 1", IntegerValue(kBoolType, 0x100), "true"},
      {"binary", BinaryValue({0x0A, 0xBC, 0x00}), "0ABC00"},
      {"guid", GuidValue({0x25, 0x96, 0x84, 0x54, 0x78, 0x54, 0x94, 0x49, 0xa5, 0xba, 0x3e, 0x3b, 0x03, 0x28, 0xc3, 0x0d}),
       "{54849625-5478-4994-A5BA-3E3B0328C30D}"},
      {"filetime", FileTimeValue(131124751744992599ull), "2016-07-08T18:12:54.499259900Z"},
      {"systemtime", SystemTimeValue({2017, 7, 3, 12, 17, 16, 5, 499}), "2017-07-12T17:16:05.499Z"},
      {"sid", SidValue(evtx_test::LocalSystemSid()), "S-1-5-18"},
      {"sid with a large authority", SidValue({1, 0, 1, 0, 0, 0, 0, 0}), "S-1-0x010000000000"},
      {"string array", StringArrayValue({u"a", u"bc"}), "a, bc"},
      {"uint16 array", ArrayValue(kUInt16Type, {IntegerValue(kUInt16Type, 1), IntegerValue(kUInt16Type, 2)}), "1, 2"},
      {"integer of the wrong width", Value{kUInt32Type, {1, 2}}, "0102"},
      {"sid too short", Value{kSidType, {1, 5, 0}}, "010500"},
      {"guid too short", Value{kGuidType, {1}}, "01"},
      {"unknown type", Value{0x22, {0xAB}}, "AB"},
  };
  for (const auto& testCase : cases) {
    EXPECT_EQ(Utf8(RenderValue(testCase.value)), testCase.text) << testCase.what;
  }
}

TEST(EvtxValue, SplitsArraysIntoItemsOfTheBaseType) {
  using namespace evtx;
  // The empty middle string must survive as an item of its own; dropping it would shift the later
  // items.
  auto strings = SplitArray(StringArrayValue({u"one", u"", u"three"}));
  ASSERT_EQ(strings.size(), 3u);
  EXPECT_EQ(strings[0].type, kStringType);
  EXPECT_EQ(Utf8(RenderValue(strings[2])), "three");
  EXPECT_EQ(Utf8(RenderValue(strings[1])), "");

  // A final item without terminator still counts; a trailing odd byte does not.
  Value unterminated{static_cast<std::uint8_t>(kStringType | kArrayFlag), {'a', 0, 0, 0, 'b', 0, 7}};
  auto items = SplitArray(unterminated);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(Utf8(RenderValue(items[1])), "b");

  // SIDs differ in length, so the split has to take each size from the sub-authority count in the
  // item: S-1-5-18 takes 8 + 4 = 12 bytes, S-1-1 has no sub-authority and takes 8.
  auto sids = SplitArray(ArrayValue(kSidType, {SidValue(evtx_test::LocalSystemSid()), SidValue({1, 0, 0, 0, 0, 0, 0, 1})}));
  ASSERT_EQ(sids.size(), 2u);
  EXPECT_EQ(Utf8(RenderValue(sids[1])), "S-1-1");

  EXPECT_TRUE(SplitArray(Value{static_cast<std::uint8_t>(kUInt32Type | kArrayFlag), {}}).empty());
  // Five bytes hold one whole 4-byte integer; the leftover byte is dropped and not rendered as an
  // item.
  EXPECT_EQ(SplitArray(Value{static_cast<std::uint8_t>(kUInt32Type | kArrayFlag), {1, 0, 0, 0, 9}}).size(), 1u);
}

TEST(EvtxValue, ReadsNumbersFromValuesAndText) {
  using namespace evtx;
  EXPECT_EQ(UnsignedOf(IntegerValue(kUInt16Type, 7036)), 7036u);
  // The top bit is set here, so a detour through a signed type would spoil the result.
  EXPECT_EQ(UnsignedOf(IntegerValue(kHexInt64Type, 0x8020000000000000ull)), 0x8020000000000000ull);
  EXPECT_EQ(UnsignedOf(StringValue(u"16384")), 16384u);
  EXPECT_EQ(UnsignedOfText(u"0x0080000000000000"), 0x0080000000000000ull);
  EXPECT_EQ(UnsignedOfText(u" 42 "), 42u);
  // The whole text has to be a number: trailing letters or a bare prefix give no result, not the
  // part read so far.
  EXPECT_FALSE(UnsignedOfText(u""));
  EXPECT_FALSE(UnsignedOfText(u"12abc"));
  EXPECT_FALSE(UnsignedOfText(u"0x"));
  EXPECT_FALSE(UnsignedOf(GuidValue({})));
  // Nine bytes are one too many for a 64-bit integer, and the value is refused, not cut to eight.
  EXPECT_FALSE(UnsignedOf(Value{kUInt64Type, std::vector<std::uint8_t>(9)}));
}

TEST(EvtxValue, ConvertsSidsBetweenTextAndBinary) {
  using namespace evtx;
  // Revision 1, five sub-authorities, a 6-byte big-endian authority of 5, then five little-endian
  // 32-bit numbers: 8 + 5 * 4 = 28 bytes. CA BF 1E 0B reads as 0x0B1EBFCA, which is 186564554.
  const std::vector<std::uint8_t> domainUser{1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 0xCA, 0xBF, 0x1E, 0x0B,
                                             0x51, 0x5F, 0xFF, 0xE9, 0x52, 0x2F, 0xA1, 0x06, 0xF4, 0x01, 0, 0};
  auto text = SidText(domainUser.data(), domainUser.size());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "S-1-5-21-186564554-3925827409-111226706-500");
  EXPECT_EQ(SidFromText(Widen(*text)), domainUser);
  EXPECT_EQ(SidFromText(u"S-1-5-18"), evtx_test::LocalSystemSid());
  // The last two rows sit just past the limits: 4294967296 needs 33 bits, and the long SID has 16
  // sub-authorities where 15 are allowed.
  for (const char16_t* bad : {u"", u"S-1", u"S-2-5-18", u"S-1-5-x", u"S-1-5--1", u"X-1-5-18", u"S-1-5-4294967296",
                              u"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16"}) {
    EXPECT_FALSE(SidFromText(bad)) << Utf8(bad);
  }
  const std::uint8_t tooManySubAuthorities[] = {1, 16, 0, 0, 0, 0, 0, 5};
  // A size of 0 means the bytes hold no valid SID. The second check passes 27 of the 28 bytes that
  // the count of five calls for.
  EXPECT_EQ(SidSize(tooManySubAuthorities, sizeof tooManySubAuthorities), 0u);
  EXPECT_EQ(SidSize(domainUser.data(), domainUser.size() - 1), 0u);
}

TEST(EvtxValue, ConvertsTimes) {
  using namespace evtx;
  // FILETIME counts 100 ns steps from 1601, and this value is the distance from there to 1970.
  EXPECT_EQ(FileTimeText(116444736000000000ull), "1970-01-01T00:00:00.000000000Z");
  EXPECT_EQ(FileTimeText(0), "1601-01-01T00:00:00.000000000Z");
  EXPECT_EQ(FileTimeOfText(u"2016-07-08T18:12:54.4992599Z"), 131124751744992599ull);
  EXPECT_EQ(FileTimeOfText(u"2016-07-08T18:12:54.499259900Z"), 131124751744992599ull);
  EXPECT_EQ(FileTimeOfText(u"2016-07-08 18:12:54"), 131124751740000000ull);
  EXPECT_FALSE(FileTimeOfText(u"2016-13-08T18:12:54Z"));
  EXPECT_FALSE(FileTimeOfText(u"yesterday"));
  EXPECT_FALSE(FileTimeOfText(u"2016-07-08T18:12:54Zjunk"));
  // (131124751744992599 - 116444736000000000) / 10000000 is 1468001574.499, and the fraction is
  // cut off. Times outside the 32-bit range are clamped to its ends and do not wrap.
  EXPECT_EQ(UnixSecondsOfFileTime(131124751744992599ull), 1468001574u);
  EXPECT_EQ(UnixSecondsOfFileTime(0), 0u);                              // before 1970
  EXPECT_EQ(UnixSecondsOfFileTime(~std::uint64_t{0}), 0xFFFFFFFFu);     // after 2106
}

}  // namespace
