// The .evt reader: clean, wrapped, dirty, truncated and damaged files made with our writer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "common/evt_test_support.h"
#include "formats/evt/evt_file.h"
#include "formats/evt/event_record_view.h"
#include "formats/evt/evt_format.h"
#include "win32/advapi32/ansi_event_record.h"

using namespace evtkit::win32;
using ::testing::HasSubstr;
using evt_test::SampleRecord;
using evt_test::SampleRecords;
using evt_test::ExpectSameRecord;

namespace {

void ExpectRecords(const LogFile& file, const std::vector<DecodedLogRecord>& expected) {
  ASSERT_EQ(file.RecordCount(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(file.RecordNumberAt(i), expected[i].recordNumber);
    ExpectSameRecord(file.Record(i), expected[i]);
  }
}

std::unique_ptr<EvtLogFile> Read(const EvtImage& image, std::string label = "test.evt") {
  DWORD error = 0;
  std::string message;
  auto file = EvtLogFile::FromBytes(image.bytes, std::move(label), &error, &message);
  EXPECT_TRUE(file) << message;
  return file;
}

std::string Describe(const LogFile& file) {
  std::string text;
  for (const auto& skipped : file.Skipped()) text += "skipped " + std::to_string(skipped.offset) + ": " + skipped.reason + "\n";
  for (const auto& warning : file.Warnings()) text += "warning: " + warning + "\n";
  return text;
}

}  // namespace

TEST(EvtFile, ReadsACleanFileFromDisk) {
  const auto records = SampleRecords(1, 40);
  const auto path = evt_test::TestFolder("clean") / "SysEvent.Evt";
  WriteEvtFile(path, BuildEvtFile(records));
  DWORD error = 0;
  std::string message;
  auto file = EvtLogFile::Open(path, &error, &message);
  ASSERT_TRUE(file) << message;
  ExpectRecords(*file, records);
  EXPECT_TRUE(file->Skipped().empty() && file->Warnings().empty()) << Describe(*file);
  EXPECT_EQ(file->Ring().oldestRecordNumber, 1u);
  EXPECT_EQ(file->Ring().currentRecordNumber, 41u);
}

TEST(EvtFile, ReadsNumbersThatStartHighAndRecordsLargerThanTheReadBuffer) {
  auto records = SampleRecords(1392, 6);
  records[2].data.assign(5000, 0xAB);
  records[4].strings.push_back(std::u16string(1500, u'x'));
  auto file = Read(BuildEvtFile(records));
  ExpectRecords(*file, records);
  EXPECT_GT(file->RecordLengthAt(2), 2048u);
  EXPECT_EQ(file->RecordNumberAt(0), 1392u);
}

TEST(EvtFile, ReadsEmptyLogsAndHeaderOnlyFiles) {
  auto empty = Read(BuildEvtFile({}));
  EXPECT_EQ(empty->RecordCount(), 0u);
  EXPECT_TRUE(empty->Skipped().empty() && empty->Warnings().empty()) << Describe(*empty);

  auto image = BuildEvtFile({});
  image.bytes.resize(evt::kHeaderSize);
  auto headerOnly = Read(image);
  EXPECT_EQ(headerOnly->RecordCount(), 0u);
  EXPECT_EQ(headerOnly->Warnings().size(), 1u);
}

TEST(EvtFile, RefusesWhatIsNoEventLogFile) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> evtx(4096, 0);
  std::copy_n("ElfFile", 8, evtx.begin());
  auto wrongSize = BuildEvtFile(SampleRecords(1, 2)).bytes;
  wrongSize[0] = 0x31;
  const Case cases[] = {{"empty", {}}, {"short", {0x30, 0, 0, 0, 'L', 'f', 'L', 'e'}}, {"evtx", evtx}, {"header size", wrongSize}};
  for (const auto& c : cases) {
    DWORD error = 0;
    std::string message;
    EXPECT_FALSE(EvtLogFile::FromBytes(c.bytes, "bad.evt", &error, &message)) << c.name;
    EXPECT_EQ(error, ERROR_EVENTLOG_FILE_CORRUPT) << c.name;
    EXPECT_EQ(message.rfind("bad.evt: ", 0), 0u) << message;
  }
  DWORD error = 0;
  EXPECT_FALSE(EvtLogFile::Open(evt_test::TestFolder("missing") / "none.evt", &error));
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
}

// The end of the file may fall anywhere in a record or in the end-of-file record.
TEST(EvtFile, ReadsAWrappedRingWhereverTheEndOfTheFileFalls) {
  const auto records = SampleRecords(5000, 12);
  const auto clean = BuildEvtFile(records);
  const std::uint32_t used = std::uint32_t(clean.bytes.size()) - evt::kHeaderSize;  // records + EOF record
  const std::uint32_t fileSize = std::uint32_t(clean.bytes.size()) + 512;
  for (std::uint32_t before = 4; before <= used; before += 4) {  // bytes of the ring before the end of the file
    EvtFileLayout layout;
    layout.fileSize = fileSize;
    layout.startOffset = fileSize - before;
    auto file = Read(BuildEvtFile(records, layout));
    SCOPED_TRACE("split " + std::to_string(before) + " bytes after the oldest record's start");
    EXPECT_NE(file->HeaderFlags() & evt::kFlagWrapped, 0u);
    ExpectRecords(*file, records);
    EXPECT_TRUE(file->Skipped().empty() && file->Warnings().empty()) << Describe(*file);
  }
}

TEST(EvtFile, FollowsTheTailFillerOfARingThatDoesNotSplitRecords) {
  const auto records = SampleRecords(77, 10);
  EvtFileLayout layout;
  layout.fileSize = std::uint32_t(BuildEvtFile(records).bytes.size()) + 400;
  layout.startOffset = layout.fileSize - 600;
  layout.splitAtEnd = false;
  const auto image = BuildEvtFile(records, layout);
  auto file = Read(image);
  ExpectRecords(*file, records);
  EXPECT_TRUE(file->Skipped().empty() && file->Warnings().empty()) << Describe(*file);
  EXPECT_TRUE(std::find(image.recordOffsets.begin(), image.recordOffsets.end(), evt::kHeaderSize) != image.recordOffsets.end());
}

TEST(EvtFile, ReadsADirtyFileFromItsEndOfFileRecord) {
  const auto records = SampleRecords(200, 25);
  for (bool wrapped : {false, true}) {
    EvtFileLayout layout;
    layout.dirty = true;
    layout.staleRecords = 4;
    if (wrapped) {
      layout.fileSize = std::uint32_t(BuildEvtFile(records).bytes.size()) + 300;
      layout.startOffset = layout.fileSize - 1000;
    }
    const auto image = BuildEvtFile(records, layout);
    ASSERT_EQ(evtkit::support::LoadLe32(image.bytes.data() + evt::HeaderField::EndOffset), image.recordOffsets[21]);
    auto file = Read(image);
    SCOPED_TRACE(wrapped ? "wrapped" : "not wrapped");
    ExpectRecords(*file, records);
    EXPECT_TRUE(file->Skipped().empty() && file->Warnings().empty()) << Describe(*file);
    EXPECT_EQ(file->Ring().currentRecordNumber, 225u);
    EXPECT_EQ(file->Ring().endOffset, image.eofOffset);
  }
}

TEST(EvtFile, PrefersTheNewestEndOfFileRecordOverAStaleCopy) {
  const auto records = SampleRecords(1, 10);
  EvtFileLayout layout;
  layout.dirty = true;
  layout.fileSize = std::uint32_t(BuildEvtFile(records).bytes.size()) + 400;
  auto image = BuildEvtFile(records, layout);
  // An end-of-file record of an earlier state left in the unused space after the ring.
  const auto older = BuildEvtFile(SampleRecords(1, 6));
  std::copy_n(older.bytes.begin() + older.eofOffset, evt::kEofRecordSize, image.bytes.begin() + image.eofOffset + 200);
  auto file = Read(image);
  ExpectRecords(*file, records);
  EXPECT_EQ(file->Ring().endOffset, image.eofOffset);
}

TEST(EvtFile, ScansForTheEndWhenACleanHeaderIsWrong) {
  const auto records = SampleRecords(1, 8);
  auto image = BuildEvtFile(records);
  evtkit::support::StoreLe32(image.bytes.data() + evt::HeaderField::EndOffset, image.recordOffsets[3]);
  auto file = Read(image);
  ExpectRecords(*file, records);
  ASSERT_EQ(file->Warnings().size(), 1u);
  EXPECT_NE(file->Warnings()[0].find("found by scanning"), std::string::npos);
}

TEST(EvtFile, ServesTheIntactRecordsOfATruncatedFile) {
  const auto records = SampleRecords(1, 20);
  auto image = BuildEvtFile(records);
  const std::uint32_t cut = image.recordOffsets[15] + 30;
  image.bytes.resize(cut);
  auto file = Read(image);
  ExpectRecords(*file, std::vector<DecodedLogRecord>(records.begin(), records.begin() + 15));
  ASSERT_EQ(file->Skipped().size(), 1u) << Describe(*file);
  EXPECT_EQ(file->Skipped()[0].offset, image.recordOffsets[15]);
  EXPECT_NE(file->Skipped()[0].reason.find("the file ends inside the record"), std::string::npos);
  EXPECT_EQ(file->Skipped()[0].file, "test.evt");
  EXPECT_EQ(file->Warnings().size(), 1u);  // no end-of-file record
}

TEST(EvtFile, DirtyFileWithoutEndOfFileRecordIsReadFromTheHeader) {
  const auto records = SampleRecords(1, 12);
  EvtFileLayout layout;
  layout.dirty = true;
  layout.fileSize = std::uint32_t(BuildEvtFile(records).bytes.size()) + 256;
  auto image = BuildEvtFile(records, layout);
  evtkit::support::StoreLe32(image.bytes.data() + image.eofOffset + 4, 0);  // the end-of-file record is torn
  auto file = Read(image);
  ExpectRecords(*file, records);
  EXPECT_TRUE(file->Skipped().empty()) << Describe(*file);
  EXPECT_EQ(file->Warnings().size(), 1u);
}

// Each kind of damage to the 6th of 12 records: that record is skipped, reported with its
// offset and reason, and every other record is served.
TEST(EvtFile, SkipsAndReportsEachKindOfDamage) {
  struct Damage {
    const char* reason;
    std::uint32_t field;  // offset in the record; past the fixed part counted from its end when >= 1000
    std::uint32_t value;
    bool wide = true;
  };
  auto records = SampleRecords(1, 12);
  records[5].strings = {u"one", u"two"};
  records[5].data = {1, 2, 3, 4, 5, 6};
  records[5].sid = evt_test::Sid(5, {32, 544});
  const std::uint32_t length = std::uint32_t(EncodeEvtRecord(records[5]).size());
  const Damage damages[] = {
      {"signature", 4, 0x12345678},
      {"closing length", length - 4, length + 8},
      {"shorter than the 56-byte fixed part", 0, 20},
      {"runs past the end of the log", 0, 0x7FFFFFF0},
      {"user SID", 44, length},
      {"user SID", 40, 0x1000},
      {"user SID at offset", 40, 8},  // shorter than its two sub-authorities
      {"data", 52, length - 6},
      {"data", 48, 0xFFFFFFFF},
      {"string 3 of 3 is not terminated", 26, 3, false},
      {"string offset", 36, length + 100},
      {"source name is not terminated", 56, 0x41414141},
  };
  for (const auto& damage : damages) {
    auto image = BuildEvtFile(records);
    std::uint8_t* record = image.bytes.data() + image.recordOffsets[5];
    if (damage.field == 56) {
      // Overwrite every name character up to the closing length: no terminator is left.
      for (std::uint32_t at = 56; at + 4 <= length - 4; at += 4) evtkit::support::StoreLe32(record + at, damage.value);
    } else if (damage.wide) {
      evtkit::support::StoreLe32(record + damage.field, damage.value);
    } else {
      evtkit::support::StoreLe16(record + damage.field, std::uint16_t(damage.value));
    }
    auto file = Read(image);
    SCOPED_TRACE(damage.reason);
    auto expected = records;
    expected.erase(expected.begin() + 5);
    ExpectRecords(*file, expected);
    ASSERT_EQ(file->Skipped().size(), 1u) << Describe(*file);
    EXPECT_EQ(file->Skipped()[0].offset, image.recordOffsets[5]);
    EXPECT_NE(file->Skipped()[0].reason.find(damage.reason), std::string::npos) << file->Skipped()[0].reason;
  }
}

// The one view of a record checks a file's record (texts in UTF-16LE) and the record copy that
// ReadEventLogA hands out (single-byte texts) by the same rules: the same record in both forms,
// intact and damaged the same way, is accepted or refused alike, for the same reason.
TEST(EvtFile, TheRecordViewChecksBothTextWidthsByTheSameRules) {
  using evt::EventRecordView;
  using evt::RecordField;
  using evt::TextWidth;
  DecodedLogRecord record = SampleRecord(7, 2);
  record.strings = {u"one", u"two"};
  record.data = {1, 2, 3, 4, 5, 6};
  record.sid = evt_test::Sid(5, {32, 544});
  struct Damage {
    const char* reason;  // empty: the record stays valid
    std::uint32_t field;
    std::uint32_t value;
    bool wide = true;
  };
  const Damage damages[] = {
      {"", RecordField::RecordNumber, 99},
      {"", RecordField::UserSidLength, 0},  // no SID: its offset is not looked at
      {"", RecordField::DataLength, 0},     // no data: nor is theirs
      {"signature is not", RecordField::Signature, 0x12345678},
      {"the user SID (offset 8,", RecordField::UserSidOffset, 8},  // inside the fixed part
      {"the user SID (offset", RecordField::UserSidLength, 0x1000},
      {"is malformed (revision 1, 2 sub-authorities in 8 bytes)", RecordField::UserSidLength, 8},
      {"the data (offset", RecordField::DataLength, 0xFFFFFFFF},
      {"the string offset", RecordField::StringOffset, 0x10000},
      {"string 3 of 3 is not terminated", RecordField::NumStrings, 3, false},
  };
  const std::vector<std::uint8_t> utf16 = EncodeEvtRecord(record);
  const std::vector<std::uint8_t> singleByte =
      AnsiEventLogRecord(record, [](std::u16string_view text) { return std::string(text.begin(), text.end()); });
  for (const auto& [form, width] : {std::pair{&utf16, TextWidth::kUtf16}, std::pair{&singleByte, TextWidth::kSingleByte}}) {
    const auto size = std::uint32_t(form->size());
    const EventRecordView intact(form->data(), size, width);
    ASSERT_FALSE(intact.Damage()) << *intact.Damage();
    EXPECT_TRUE(intact.HasSid() && intact.HasData() && intact.HasStrings());
    EXPECT_EQ(intact.StringsEnd(), intact.DataOffset());  // the data follow the strings
    EXPECT_EQ(intact.RecordNumber(), 7u);
    for (const auto& damage : damages) {
      SCOPED_TRACE(std::string(damage.reason) + (width == TextWidth::kUtf16 ? " (UTF-16)" : " (single-byte)"));
      std::vector<std::uint8_t> bytes = *form;
      if (damage.wide)
        evtkit::support::StoreLe32(bytes.data() + damage.field, damage.value);
      else
        evtkit::support::StoreLe16(bytes.data() + damage.field, std::uint16_t(damage.value));
      const auto why = EventRecordView(bytes.data(), size, width).Damage();
      if (*damage.reason == 0) {
        EXPECT_FALSE(why) << *why;
      } else {
        ASSERT_TRUE(why);
        EXPECT_NE(why->find(damage.reason), std::string::npos) << *why;
      }
    }
    // A name that runs to the end of the body: its terminator and everything after it overwritten.
    std::vector<std::uint8_t> unterminated = *form;
    std::fill(unterminated.begin() + EventRecordView::NamesOffset(), unterminated.end() - 4, std::uint8_t{'A'});
    const auto why = EventRecordView(unterminated.data(), size, width).Damage();
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("the source name is not terminated"), std::string::npos) << *why;
  }
}

TEST(EvtFile, SkipsGarbageBetweenRecordsAndResumesAtTheNextRecord) {
  const auto records = SampleRecords(1, 10);
  auto image = BuildEvtFile(records);
  // Records 4 to 6 overwritten by noise.
  for (std::uint32_t at = image.recordOffsets[3]; at < image.recordOffsets[6]; ++at) image.bytes[at] = std::uint8_t(at * 37);
  auto file = Read(image);
  auto expected = records;
  expected.erase(expected.begin() + 3, expected.begin() + 6);
  ExpectRecords(*file, expected);
  ASSERT_FALSE(file->Skipped().empty());
  EXPECT_EQ(file->Skipped()[0].offset, image.recordOffsets[3]);
  EXPECT_EQ(file->Skipped().back().reason.find("bytes skipped") != std::string::npos, true) << Describe(*file);
}

// Whatever the damage, opening never crashes or overruns, and every record served decodes
// within its bounds (the suite also runs under ASan and UBSan).
TEST(EvtFile, SurvivesCutsAndRandomDamage) {
  auto records = SampleRecords(3000, 30);
  records[4].data.assign(2500, 0x11);
  EvtFileLayout layout;
  layout.fileSize = std::uint32_t(BuildEvtFile(records).bytes.size()) + 700;
  layout.startOffset = layout.fileSize - 3000;
  for (bool dirty : {false, true}) {
    layout.dirty = dirty;
    const auto image = BuildEvtFile(records, layout);
    auto check = [](const std::vector<std::uint8_t>& bytes) {
      DWORD error = 0;
      auto file = EvtLogFile::FromBytes(bytes, "damaged.evt", &error);
      if (!file) {
        EXPECT_EQ(error, ERROR_EVENTLOG_FILE_CORRUPT);
        return;
      }
      for (std::size_t i = 0; i < file->RecordCount(); ++i) {
        const auto record = file->Record(i);
        EXPECT_LE(record.data.size() + record.sid.size(), file->RecordLengthAt(i));
      }
    };
    for (std::size_t cut = 0; cut < image.bytes.size(); cut += 97)
      check(std::vector<std::uint8_t>(image.bytes.begin(), image.bytes.begin() + std::ptrdiff_t(cut)));
    std::uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 400; ++round) {
      auto bytes = image.bytes;
      for (int hits = 1 + int(next() % 8); hits > 0; --hits) {
        const std::size_t at = next() % bytes.size();
        const std::uint32_t kind = next() % 3;
        if (kind == 0) bytes[at] = std::uint8_t(next());
        else if (kind == 1 && at + 4 <= bytes.size()) evtkit::support::StoreLe32(bytes.data() + at, next() % 0x200);
        else if (at + 4 <= bytes.size()) evtkit::support::StoreLe32(bytes.data() + at, 0xFFFFFFFF - next() % 16);
      }
      check(bytes);
    }
  }
}

namespace {

// What a file serves, read record by record as a forwards reader asks for them (the ring
// walked only as far as each record) or with the count and the skipped records asked first.
std::string ServedOneByOne(const EvtLogFile& file) {
  std::string text;
  for (std::size_t i = 0; file.HasRecordAt(i); ++i) {
    const auto encoded = EncodeEvtRecord(file.Record(i));
    text += std::to_string(file.RecordNumberAt(i)) + "@" + std::to_string(file.RecordOffsetAt(i)) + ":" +
            std::string(encoded.begin(), encoded.end()) + "\n";
  }
  return text + Describe(file);
}

std::string ServedCountFirst(const EvtLogFile& file) {
  const std::string problems = Describe(file);
  std::string text;
  const std::size_t count = file.RecordCount();
  for (std::size_t i = 0; i < count; ++i) {
    const auto encoded = EncodeEvtRecord(file.Record(i));
    text += std::to_string(file.RecordNumberAt(i)) + "@" + std::to_string(file.RecordOffsetAt(i)) + ":" +
            std::string(encoded.begin(), encoded.end()) + "\n";
  }
  EXPECT_FALSE(file.HasRecordAt(count));
  return text + problems;
}

}  // namespace

// The ring is walked only as far as the records asked for; what it serves, skips and doubts
// does not depend on what is asked first, for clean, wrapped, dirty and damaged files alike.
TEST(EvtFile, ServesTheSameRecordByRecordAsWhenCountedFirst) {
  auto records = SampleRecords(3000, 30);
  records[4].data.assign(2500, 0x11);
  EvtFileLayout layout;
  layout.fileSize = std::uint32_t(BuildEvtFile(records).bytes.size()) + 700;
  layout.startOffset = layout.fileSize - 3000;
  std::size_t damagedFiles = 0;
  for (bool dirty : {false, true}) {
    layout.dirty = dirty;
    const auto image = BuildEvtFile(records, layout);
    std::uint32_t seed = 777;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 150; ++round) {
      auto bytes = image.bytes;
      for (int hits = round == 0 ? 0 : 1 + int(next() % 4); hits > 0; --hits) {
        // A word of a record's fixed part or names, or of the end-of-file record.
        const std::size_t record = next() % 31;
        const std::size_t at = (record < 30 ? image.recordOffsets[record] : image.eofOffset) + 4 * (next() % 20);
        if (at + 4 > bytes.size()) continue;
        evtkit::support::StoreLe32(bytes.data() + at, next() % 3 ? next() : next() % 0x200);
      }
      DWORD error = 0;
      auto oneByOne = EvtLogFile::FromBytes(bytes, "damaged.evt", &error);
      auto countFirst = EvtLogFile::FromBytes(bytes, "damaged.evt", &error);
      ASSERT_TRUE(oneByOne && countFirst);
      SCOPED_TRACE((dirty ? "dirty, round " : "round ") + std::to_string(round));
      EXPECT_EQ(ServedOneByOne(*oneByOne), ServedCountFirst(*countFirst));
      if (!oneByOne->Skipped().empty() || !oneByOne->Warnings().empty()) ++damagedFiles;
    }
  }
  EXPECT_GT(damagedFiles, 150u);  // the damage reached records, not only unused space
}

// A file on disk is read a block at a time and only a few blocks are kept: a log far larger
// than those serves what the same bytes in memory serve, also when read a second time.
TEST(EvtFile, AMappedFileReadPastThePagesGivenBackServesWhatItsBytesHold) {
  auto records = SampleRecords(1, 50000);
  records[30000].data.assign(3000, 0x5A);
  EvtFileLayout layout;
  layout.fileSize = std::uint32_t(BuildEvtFile(records).bytes.size()) + 4096;
  layout.startOffset = layout.fileSize / 3;  // wrapped: the newest records lie before the oldest
  const auto image = BuildEvtFile(records, layout);
  ASSERT_GT(image.bytes.size(), 8u << 20);
  const auto path = evt_test::TestFolder("mapped") / "large.evt";
  WriteEvtFile(path, image);
  DWORD error = 0;
  std::string message;
  auto mapped = EvtLogFile::Open(path, &error, &message);
  ASSERT_TRUE(mapped) << message;
  auto inMemory = Read(image);
  const std::string expected = ServedCountFirst(*inMemory);
  EXPECT_EQ(ServedOneByOne(*mapped), expected);
  EXPECT_EQ(ServedCountFirst(*mapped), expected);
  EXPECT_EQ(mapped->RecordCount(), records.size());
}

// A file that shrinks while it is read (a copy still being written, a share) ends the walk with
// a reported error at the offset where its bytes ran out; the records read before are served
// and the process lives on.
TEST(EvtFile, AFileThatShrinksWhileItIsReadServesTheRecordsBeforeAndSaysWhere) {
  const auto records = SampleRecords(1, 40000);
  const auto image = BuildEvtFile(records);
  ASSERT_GT(image.bytes.size(), 6u << 20);
  const auto path = evt_test::TestFolder("shrinking") / "SysEvent.Evt";
  WriteEvtFile(path, image);
  DWORD error = 0;
  std::string message;
  auto file = EvtLogFile::Open(path, &error, &message);
  ASSERT_TRUE(file) << message;
  ASSERT_TRUE(file->HasRecordAt(100));
  ExpectSameRecord(file->Record(100), records[100]);
  constexpr std::uintmax_t kLeft = 3u << 20;
  std::filesystem::resize_file(path, kLeft);
  const std::size_t served = file->RecordCount();
  EXPECT_GT(served, 100u);
  EXPECT_LT(served, records.size());
  for (std::size_t i = 0; i < served; ++i) {
    ASSERT_EQ(file->RecordNumberAt(i), records[i].recordNumber);
    ASSERT_LE(file->RecordOffsetAt(i) + file->RecordLengthAt(i), kLeft) << "record " << i << " lies past the end";
  }
  ExpectSameRecord(file->Record(served - 1), records[served - 1]);
  ASSERT_EQ(file->Skipped().size(), 1u) << Describe(*file);
  EXPECT_EQ(file->Skipped()[0].offset, file->RecordOffsetAt(served - 1) + file->RecordLengthAt(served - 1));
  EXPECT_THAT(file->Skipped()[0].reason, HasSubstr("shrank while it was read: it ends at offset " + std::to_string(kLeft)));
  ASSERT_TRUE(file->ReadFailure());
  EXPECT_THAT(*file->ReadFailure(), HasSubstr(path.string()));
  EXPECT_FALSE(file->HasRecordAt(served));

}
