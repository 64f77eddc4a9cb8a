// The direct conversion of a record's bytes into the single-byte form (what ReadEventLogA
// serves) against the conversion of its decoded fields through iconv, for texts the one-pass
// copy takes and texts it must leave to iconv, in several code pages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/evt_test_support.h"
#include "win32/advapi32/ansi_event_record.h"
#include "win32/kernel32/ansi_text.h"
#include "formats/evt/evt_file.h"
#include "formats/evt/evt_format.h"

using namespace evtkit::win32;

namespace {

const UINT kCodePages[] = {1252, 28591, 1250, 1251, 932, 65001, 20127, 37};

// Texts around the edges of the one-pass copy: lengths about its blocks of eight units, and a
// unit it does not take at each place.
std::vector<std::u16string> EdgeTexts() {
  std::vector<std::u16string> texts = {u"",
                                       u"a",
                                       u"Service Control Manager",
                                       u"exactly8",
                                       u"sixteen units ok",
                                       u"caf\u00e9 cr\u00e8me br\u00fbl\u00e9e",
                                       u"\u00a0\u00ff\u00c0\u00df",
                                       u"C1 \u0080 and \u009f controls",
                                       u"\u0100 beyond Latin-1",
                                       u"price \u20ac 12",
                                       u"\u4e2d\u6587 text",
                                       u"pair \U0001F600 end",
                                       u"lone \xd800 high",
                                       u"\x7f delete"};
  for (char16_t odd : {u'\u00e9', u'\u0080', u'\u20ac', u'\x0001', u'\u8000', u'\uffff', u'\u0100'})
    for (std::size_t place = 0; place < 35; ++place) {
      std::u16string text(35, u'x');
      text[place] = odd;
      texts.push_back(text);
    }
  return texts;
}

std::vector<DecodedLogRecord> EdgeRecords() {
  std::vector<DecodedLogRecord> records;
  const auto texts = EdgeTexts();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    DecodedLogRecord record = evt_test::SampleRecord(DWORD(100 + i), unsigned(i));
    record.sourceName = texts[i];
    record.computerName = texts[(i + 3) % texts.size()];
    record.strings = {texts[(i + 5) % texts.size()], texts[i], u""};
    if (i % 4 == 0) record.strings.clear();
    records.push_back(record);
  }
  return records;
}

std::vector<std::uint8_t> ThroughIconv(const DecodedLogRecord& record, UINT codePage) {
  return AnsiEventLogRecord(record, [codePage](std::u16string_view text) { return AnsiFromUtf16(text, codePage); });
}

std::vector<std::uint8_t> Direct(const LogFile& file, std::size_t index, UINT codePage) {
  AnsiRecordBuffer buffer;
  const std::uint32_t length = AppendAnsiRecord(file, index, codePage, buffer);
  EXPECT_EQ(length, buffer.Size());
  return std::vector<std::uint8_t>(buffer.Data(), buffer.Data() + buffer.Size());
}

std::unique_ptr<EvtLogFile> FileOf(std::vector<std::uint8_t> bytes) {
  DWORD error = 0;
  std::string message;
  auto file = EvtLogFile::FromBytes(std::move(bytes), "edge.evt", &error, &message);
  EXPECT_TRUE(file) << message;
  return file;
}

}  // namespace

TEST(AnsiRecordDirect, CopiesOnlyUnitsThatTheCodePageHoldsAsTheyStand) {
  for (UINT codePage : kCodePages)
    for (char32_t unit = 1; unit < 0x300; ++unit) {
      const std::uint8_t bytes[2] = {std::uint8_t(unit), std::uint8_t(unit >> 8)};
      char out[1] = {0};
      bool terminated = false;
      if (CopyDirectUtf16Le(bytes, 1, codePage, out, &terminated) == 1) {
        EXPECT_EQ(std::string(1, out[0]), AnsiFromUtf16(std::u16string(1, char16_t(unit)), codePage))
            << "code page " << codePage << ", unit " << std::hex << unsigned(unit);
      }
    }
}

TEST(AnsiRecordDirect, TextConversionCopiesAsciiAndConvertsAnythingElseWhole) {
  struct Case {
    char16_t unit;
    UINT codePage;
    std::string expected;  // what the unit becomes
  };
  const Case cases[] = {
      {u'\u00e9', 1252, "\xe9"}, {u'\u20ac', 1252, "\x80"}, {u'\u0100', 1252, "?"},
      {u'\u0102', 1250, "\xc3"}, {u'\u4e2d', 1252, "?"}, {u'\x7f', 1252, "\x7f"},
      {u'\0', 1252, std::string(1, '\0')},
  };
  for (const auto& c : cases)
    for (std::size_t length : {1u, 7u, 8u, 9u, 17u, 40u})
      for (std::size_t place = 0; place < length; ++place) {
        std::u16string text(length, u'x');
        text[place] = c.unit;
        std::string expected(length, 'x');
        expected.replace(place, 1, c.expected);
        EXPECT_EQ(AnsiFromUtf16(text, c.codePage), expected)
            << "unit " << std::hex << unsigned(c.unit) << std::dec << " at " << place << " of " << length;
      }
}

TEST(AnsiRecordDirect, ConvertsFileRecordsAsTheDecodedRecordsConvert) {
  const auto records = EdgeRecords();
  // Once laid out from the header on, once wrapped so that records cross the end of the file.
  const std::uint32_t natural = std::uint32_t(BuildEvtFile(records).bytes.size());
  EvtFileLayout wrapped;
  wrapped.fileSize = natural + 4096;
  wrapped.startOffset = (wrapped.fileSize / 2 + 2) & ~3u;
  for (const auto& layout : {EvtFileLayout{}, wrapped}) {
    auto file = FileOf(BuildEvtFile(records, layout).bytes);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->RecordCount(), records.size());
    for (UINT codePage : kCodePages)
      for (std::size_t i = 0; i < records.size(); ++i) {
        const auto expected = ThroughIconv(file->Record(i), codePage);
        EXPECT_EQ(Direct(*file, i, codePage), expected) << "record " << i << ", code page " << codePage;
        AnsiRecordBuffer decoded;
        AppendAnsiEventLogRecord(file->Record(i), codePage, decoded);
        EXPECT_EQ(std::vector<std::uint8_t>(decoded.Data(), decoded.Data() + decoded.Size()), expected)
            << "record " << i << ", code page " << codePage;
      }
  }
}

TEST(AnsiRecordDirect, FollowsTheCountsAndOffsetsOfTheRecordAsStored) {
  using namespace evtkit::win32::evt;
  using evtkit::support::LoadLe32;
  using evtkit::support::StoreLe16;
  using evtkit::support::StoreLe32;
  DecodedLogRecord base = evt_test::SampleRecord(7, 2);
  base.strings = {u"one", u"two", u"three"};
  base.data = {1, 2, 3, 4, 5, 6, 7};
  struct Case {
    const char* what;
    void (*patch)(std::uint8_t* record);
  };
  const Case cases[] = {
      {"as written", [](std::uint8_t*) {}},
      {"fewer strings than stored", [](std::uint8_t* r) { StoreLe16(r + RecordField::NumStrings, 1); }},
      {"no strings, the offset left as it was", [](std::uint8_t* r) { StoreLe16(r + RecordField::NumStrings, 0); }},
      {"no SID, its offset left as it was", [](std::uint8_t* r) { StoreLe32(r + RecordField::UserSidLength, 0); }},
      {"no data, its offset left as it was", [](std::uint8_t* r) { StoreLe32(r + RecordField::DataLength, 0); }},
      {"data that begin inside the strings",
       [](std::uint8_t* r) {
         StoreLe16(r + RecordField::NumStrings, 1);
         StoreLe32(r + RecordField::DataOffset, LoadLe32(r + RecordField::StringOffset) + 8);  // after "one" and its NUL
         StoreLe32(r + RecordField::DataLength, 4);
       }},
  };
  for (const auto& c : cases) {
    auto image = BuildEvtFile({base});
    c.patch(image.bytes.data() + image.recordOffsets[0]);
    auto file = FileOf(image.bytes);
    ASSERT_TRUE(file) << c.what;
    ASSERT_EQ(file->RecordCount(), 1u) << c.what;
    for (UINT codePage : {1252u, 932u})
      EXPECT_EQ(Direct(*file, 0, codePage), ThroughIconv(file->Record(0), codePage)) << c.what;
  }
}

TEST(AnsiRecordDirect, KeepsRecordsOneAfterAnotherInOneBuffer) {
  const auto records = evt_test::SampleRecords(1, 6);
  auto file = FileOf(BuildEvtFile(records).bytes);
  ASSERT_TRUE(file);
  AnsiRecordBuffer buffer;
  std::size_t at = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::uint32_t length = AppendAnsiRecord(*file, i, 1252, buffer);
    ASSERT_EQ(buffer.Size(), at + length);
    const auto expected = ThroughIconv(records[i], 1252);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.Data() + at, buffer.Data() + at + length), expected);
    at += length;
  }
  buffer.Clear();
  EXPECT_EQ(buffer.Size(), 0u);
  EXPECT_EQ(AppendAnsiRecord(*file, 0, 1252, buffer), ThroughIconv(records[0], 1252).size());
}
