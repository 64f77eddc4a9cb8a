// Damaged logs, made from our writer's files: checksums are warnings, damaged records and
// unusable chunks are skipped and reported, and everything else is still served.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "common/evtx_test_support.h"
#include "formats/evtx/evtx_binary_xml.h"
#include "formats/evtx/evtx_chunk.h"
#include "formats/evtx/evtx_format.h"
#include "formats/evtx/evtx_log_file.h"
#include "formats/evtx/evtx_value_type.h"

namespace evtx = evtkit::win32::evtx;
using evtkit::win32::LogFile;
using evtkit::win32::OpenEvtxLogFile;
using evtx_test::ChunkStart;
using evtx_test::Get32;
using evtx_test::Put32;

namespace {

struct Fixture {
  std::vector<std::uint8_t> bytes;
  std::vector<evtx::Writer::RecordPlace> places;
};

Fixture ServiceLog(std::uint64_t count, evtx::WriterOptions options = {}) {
  evtx::Writer writer(options);
  for (std::uint64_t id = 1; id <= count; ++id) writer.Add(evtx_test::ServiceEvent(id));
  return {writer.Bytes(), writer.Places()};
}

std::size_t RecordStart(const Fixture& fixture, std::size_t index) {
  return ChunkStart(fixture.places[index].chunkIndex) + fixture.places[index].offset;
}

std::unique_ptr<LogFile> Open(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  DWORD error = 0;
  std::string message;
  auto file = OpenEvtxLogFile(evtx_test::WriteBytes(name, bytes), &error, &message);
  EXPECT_TRUE(file) << message;
  return file;
}

std::vector<DWORD> Numbers(const LogFile& file) {
  std::vector<DWORD> numbers;
  for (std::size_t i = 0; i < file.RecordCount(); ++i) numbers.push_back(file.RecordNumberAt(i));
  return numbers;
}

std::vector<DWORD> Range(DWORD first, DWORD last, DWORD except = 0) {
  std::vector<DWORD> numbers;
  for (DWORD n = first; n <= last; ++n) {
    if (n != except) numbers.push_back(n);
  }
  return numbers;
}

bool AnyContains(const std::vector<std::string>& texts, const std::string& part) {
  for (const auto& text : texts) {
    if (text.find(part) != std::string::npos) return true;
  }
  return false;
}

// A character of a substituted text in the first record: changing it spoils only the checksum.
std::size_t SpoolerTextOffset() {
  const Fixture fixture = ServiceLog(1);
  const std::u16string text = u"Spooler";
  const auto* first = reinterpret_cast<const std::uint8_t*>(text.data());
  auto found = std::search(fixture.bytes.begin(), fixture.bytes.end(), first, first + 2 * text.size());
  return static_cast<std::size_t>(found - fixture.bytes.begin());
}

TEST(EvtxDamage, ChecksumsThatDoNotMatchAreWarningsAndTheRecordsAreServed) {
  struct Case {
    const char* what;
    std::size_t offset;  // a byte that the checksum covers but no reader needs
    const char* warning;
  };
  const Case cases[] = {
      {"file header", 60, "file header checksum"},
      {"chunk header", ChunkStart(0) + 80, "chunk 0 at offset 0x1000: header checksum"},
      {"record data", SpoolerTextOffset(), "record data checksum"},
  };
  for (const auto& testCase : cases) {
    Fixture fixture = ServiceLog(20);
    fixture.bytes[testCase.offset] ^= 0x5A;
    auto file = Open("checksum.evtx", fixture.bytes);
    ASSERT_TRUE(file) << testCase.what;
    EXPECT_EQ(file->RecordCount(), 20u) << testCase.what;
    EXPECT_TRUE(file->Skipped().empty()) << testCase.what;
    ASSERT_EQ(file->Warnings().size(), 1u) << testCase.what;
    EXPECT_NE(file->Warnings()[0].find(testCase.warning), std::string::npos) << file->Warnings()[0];
    EXPECT_NE(file->Warnings()[0].find("does not match"), std::string::npos) << file->Warnings()[0];
    EXPECT_NE(file->Warnings()[0].find("checksum.evtx"), std::string::npos) << file->Warnings()[0];
  }
}

TEST(EvtxDamage, ChecksumsLeftZeroAreWarnings) {
  const Fixture fixture = ServiceLog(20, evtx::WriterOptions{true, true});
  auto file = Open("no_checksums.evtx", fixture.bytes);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->RecordCount(), 20u);
  EXPECT_TRUE(file->Skipped().empty());
  EXPECT_EQ(file->Warnings().size(), 3u);
  EXPECT_TRUE(AnyContains(file->Warnings(), "file header checksum left zero"));
  EXPECT_TRUE(AnyContains(file->Warnings(), "header checksum left zero"));
  EXPECT_TRUE(AnyContains(file->Warnings(), "record data checksum left zero"));
}

TEST(EvtxDamage, AChunkWithoutSignatureIsSkippedAndReported) {
  Fixture fixture = ServiceLog(1200);
  ASSERT_GE(fixture.places.back().chunkIndex, 2u);
  fixture.bytes[ChunkStart(1)] = 'X';
  auto file = Open("bad_chunk_signature.evtx", fixture.bytes);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->Skipped().size(), 1u);
  EXPECT_EQ(file->Skipped()[0].offset, ChunkStart(1));
  EXPECT_NE(file->Skipped()[0].reason.find("ElfChnk"), std::string::npos);
  std::size_t inOtherChunks = 0;
  for (const auto& place : fixture.places) inOtherChunks += place.chunkIndex != 1;
  EXPECT_EQ(file->RecordCount(), inOtherChunks);
  EXPECT_EQ(file->RecordNumberAt(0), 1u);
}

TEST(EvtxDamage, AChunkWhoseFreeSpaceOffsetLiesOutsideItIsSkipped) {
  Fixture fixture = ServiceLog(30);
  Put32(fixture.bytes, ChunkStart(0) + evtx::kChunkFreeSpaceOffset, 0x20000);
  evtx_test::ResealChunk(fixture.bytes, 0);
  auto file = Open("bad_free_space.evtx", fixture.bytes);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->RecordCount(), 0u);
  ASSERT_EQ(file->Skipped().size(), 1u);
  EXPECT_NE(file->Skipped()[0].reason.find("free space offset 0x20000"), std::string::npos);
}

TEST(EvtxDamage, RecordsInSlackSpaceAreNotServed) {
  Fixture fixture = ServiceLog(10);
  // The chunk's used space ends after the sixth record: the last four lie in slack space.
  Put32(fixture.bytes, ChunkStart(0) + evtx::kChunkFreeSpaceOffset, fixture.places[6].offset);
  evtx_test::ResealChunk(fixture.bytes, 0);
  auto file = Open("slack.evtx", fixture.bytes);
  ASSERT_TRUE(file);
  EXPECT_EQ(Numbers(*file), Range(1, 6));
  EXPECT_TRUE(file->Skipped().empty());
  EXPECT_TRUE(file->Warnings().empty());
}

TEST(EvtxDamage, ARecordWhoseSizeDisagreesWithItsCopyIsSkippedAndTheRestServed) {
  Fixture fixture = ServiceLog(10);
  const std::size_t record = RecordStart(fixture, 4);
  const std::uint32_t size = Get32(fixture.bytes, record + 4);
  Put32(fixture.bytes, record + size - 4, 0);
  auto file = Open("size_copy.evtx", fixture.bytes);
  ASSERT_TRUE(file);
  EXPECT_EQ(Numbers(*file), Range(1, 10, 5));
  ASSERT_EQ(file->Skipped().size(), 1u);
  EXPECT_EQ(file->Skipped()[0].offset, record);
  EXPECT_NE(file->Skipped()[0].reason.find("differs from its copy"), std::string::npos);
  EXPECT_EQ(file->Record(4).recordNumber, 6u);  // decoded after the damaged one
}

TEST(EvtxDamage, ZerosInTheMiddleOfAChunkAreSkippedOnceAndTheRecordsAfterThemServed) {
  Fixture fixture = ServiceLog(12);
  const std::size_t from = RecordStart(fixture, 3);
  const std::size_t to = RecordStart(fixture, 6);
  std::fill(fixture.bytes.begin() + static_cast<std::ptrdiff_t>(from), fixture.bytes.begin() + static_cast<std::ptrdiff_t>(to), 0);
  auto file = Open("zeroed_records.evtx", fixture.bytes);
  ASSERT_TRUE(file);
  std::vector<DWORD> expected = Range(1, 3);
  for (DWORD n = 7; n <= 12; ++n) expected.push_back(n);
  EXPECT_EQ(Numbers(*file), expected);
  ASSERT_EQ(file->Skipped().size(), 1u);
  EXPECT_EQ(file->Skipped()[0].offset, from);
}

TEST(EvtxDamage, ARecordWithBrokenBinaryXmlIsSkipped) {
  Fixture fixture = ServiceLog(10);
  // Record 3 refers to the template that record 1 defines: its value count becomes huge.
  const std::size_t record = RecordStart(fixture, 2);
  const std::size_t instance = record + evtx::kRecordHeaderSize + 4;
  ASSERT_EQ(fixture.bytes[instance], 0x0c);
  const std::size_t valueCount = instance + 10;
  Put32(fixture.bytes, valueCount, 0x7FFFFFFF);
  auto file = Open("bad_value_count.evtx", fixture.bytes);
  ASSERT_TRUE(file);
  EXPECT_EQ(Numbers(*file), Range(1, 10, 3));
  ASSERT_EQ(file->Skipped().size(), 1u);
  EXPECT_EQ(file->Skipped()[0].offset, record);
  EXPECT_NE(file->Skipped()[0].reason.find("value count"), std::string::npos) << file->Skipped()[0].reason;

  // A template definition offset outside the chunk.
  fixture = ServiceLog(10);
  Put32(fixture.bytes, instance + 6, 0xFFFFFF00);
  file = Open("bad_template_offset.evtx", fixture.bytes);
  ASSERT_TRUE(file);
  EXPECT_EQ(Numbers(*file), Range(1, 10, 3));
  ASSERT_EQ(file->Skipped().size(), 1u);
  EXPECT_NE(file->Skipped()[0].reason.find("template definition"), std::string::npos) << file->Skipped()[0].reason;
}

TEST(EvtxDamage, DeeplyNestedElementsAreRefusedWithoutExhaustingTheStack) {
  evtx::Element innermost;
  innermost.name = u"Leaf";
  evtx::Element event = innermost;
  for (int depth = 0; depth < 300; ++depth) {
    evtx::Element outer;
    outer.name = u"Nest";
    outer.content.push_back(evtx::Content::OfElement(std::move(event)));
    event = std::move(outer);
  }
  for (bool templates : {true, false}) {
    evtx::Writer writer(evtx::WriterOptions{templates, false});
    writer.Add(event, 1, 0);
    writer.Add(evtx::BuildEventElement(evtx_test::ServiceEvent(2)), 2, 0);
    auto file = Open("deep.evtx", writer.Bytes());
    ASSERT_TRUE(file);
    EXPECT_EQ(Numbers(*file), Range(2, 2));
    ASSERT_EQ(file->Skipped().size(), 1u);
    EXPECT_NE(file->Skipped()[0].reason.find("too deep"), std::string::npos) << file->Skipped()[0].reason;
  }
}

TEST(EvtxDamage, ATruncatedFileServesTheRecordsThatItStillHolds) {
  Fixture fixture = ServiceLog(40);
  const std::size_t cut = RecordStart(fixture, 30) + 10;
  fixture.bytes.resize(cut);
  auto file = Open("truncated.evtx", fixture.bytes);
  ASSERT_TRUE(file);
  EXPECT_EQ(Numbers(*file), Range(1, 30));
  EXPECT_TRUE(AnyContains(file->Warnings(), "the file ends"));
  EXPECT_FALSE(file->Skipped().empty());
}

TEST(EvtxDamage, NoSingleDamagedByteMakesTheReaderFail) {
  // Every byte of the first two records (the second refers to the template of the first) and
  // of the chunk's tables, changed in turn: the reader reports or serves, never overruns.
  const Fixture pristine = ServiceLog(3);
  const std::size_t begin = ChunkStart(0);
  const std::size_t end = RecordStart(pristine, 2);
  for (std::size_t offset = begin; offset < end; ++offset) {
    if (offset == begin + evtx::kChunkHeaderSize) offset = RecordStart(pristine, 0);
    for (std::uint8_t change : {std::uint8_t{0xFF}, std::uint8_t{0x80}}) {
      std::vector<std::uint8_t> bytes = pristine.bytes;
      bytes[offset] ^= change;
      DWORD error = 0;
      auto file = OpenEvtxLogFile(evtx_test::WriteBytes("mutated.evtx", bytes), &error);
      ASSERT_TRUE(file) << "offset " << offset;
      ASSERT_LE(file->RecordCount(), 3u);
      for (std::size_t i = 0; i < file->RecordCount(); ++i) (void)file->Record(i);
    }
  }
}

TEST(EvtxDamage, BinaryXmlThatAValueEmbedsIsCheckedAtOpeningWhereverItIsSubstituted) {
  // The check at opening keeps only the Event root, System and EventRecordID; everywhere else
  // it still walks what building walks. A value of embedded binary XML, substituted in an
  // attribute or in the content of an element that the check keeps or drops, is refused at
  // opening when it is broken (as decoding refuses it) and accepted when it is whole.
  struct Place {
    const char* what;
    std::vector<std::u16string_view> path;  // from the Event element
    bool inAttribute;
  };
  const Place places[] = {
      {"an attribute of the Event root", {}, true},
      {"an attribute of System", {u"System"}, true},
      {"an attribute of Provider", {u"System", u"Provider"}, true},
      {"the content of EventRecordID's sibling Channel", {u"System", u"Channel"}, false},
      {"the content of a Data element", {u"EventData", u"Data"}, false},
  };
  const evtx::ValueBytes broken = {0xFF};  // no token of binary XML
  const evtx::ValueBytes whole = {0x00};   // an empty stream
  for (const auto& place : places) {
    for (const bool isBroken : {true, false}) {
      SCOPED_TRACE(std::string(place.what) + (isBroken ? ", broken" : ", whole"));
      evtx::Writer writer;
      for (std::uint64_t id = 1; id <= 3; ++id) {
        evtx::Element event = evtx::BuildEventElement(evtx_test::ServiceEvent(id));
        if (id == 2) {
          evtx::Element* at = &event;
          for (const auto name : place.path) {
            auto child = std::find_if(at->content.begin(), at->content.end(), [&](const evtx::Content& item) {
              return item.kind == evtx::Content::Kind::kElement && item.element->name == name;
            });
            ASSERT_NE(child, at->content.end());
            at = child->element.get();
          }
          const evtx::Value embedded{evtx::kBinXmlType, isBroken ? broken : whole};
          if (place.inAttribute) {
            at->attributes.push_back(evtx::Attribute{u"Embedded", {evtx::Content::OfValue(embedded)}});
          } else {
            at->content.push_back(evtx::Content::OfValue(embedded));
          }
        }
        writer.Add(event, id, 0);
      }
      auto file = Open("embedded_binary_xml.evtx", writer.Bytes());
      ASSERT_TRUE(file);
      if (isBroken) {
        EXPECT_EQ(Numbers(*file), Range(1, 3, 2));
        ASSERT_EQ(file->Skipped().size(), 1u);
        EXPECT_NE(file->Skipped()[0].reason.find("unexpected token 0xff"), std::string::npos) << file->Skipped()[0].reason;
      } else {
        EXPECT_EQ(Numbers(*file), Range(1, 3));
        EXPECT_TRUE(file->Skipped().empty()) << file->Skipped()[0].reason;
      }
    }
  }
}

TEST(EvtxDamage, TheCheckAtOpeningRefusesExactlyTheRecordsThatReadingRefuses) {
  // The check at opening does not build what it throws away. For every byte of the first two
  // records and of the chunk's tables changed in turn, it must accept a record when and only
  // when decoding it whole succeeds, with the same record number, and refuse it for the same
  // reason.
  const Fixture pristine = ServiceLog(3);
  const std::size_t chunkStart = ChunkStart(0);
  const std::size_t end = RecordStart(pristine, 2);
  std::size_t compared = 0;
  for (std::size_t offset = chunkStart; offset < end; ++offset) {
    if (offset == chunkStart + evtx::kChunkHeaderSize) offset = RecordStart(pristine, 0);
    for (std::uint8_t change : {std::uint8_t{0xFF}, std::uint8_t{0x80}, std::uint8_t{0x01}}) {
      std::vector<std::uint8_t> chunk(pristine.bytes.begin() + static_cast<std::ptrdiff_t>(chunkStart),
                                      pristine.bytes.begin() + static_cast<std::ptrdiff_t>(chunkStart + evtx::kChunkSize));
      chunk[offset - chunkStart] ^= change;
      const evtx::ByteView view(chunk.data(), chunk.size());
      evtx::BinaryXmlParser checking(view);
      std::vector<std::string> warnings;
      std::vector<evtkit::win32::SkippedRecord> skipped;
      const evtx::ChunkScan scan =
          evtx::ScanChunk(chunk.data(), chunk.size(), chunkStart, 0, "m.evtx", checking, warnings, skipped);
      evtx::BinaryXmlParser decoding(view);
      for (const auto& place : pristine.places) {
        const auto accepted = std::find_if(scan.records.begin(), scan.records.end(),
                                           [&](const evtx::ChunkRecord& r) { return r.offset == place.offset; });
        const auto refused = std::find_if(skipped.begin(), skipped.end(), [&](const evtkit::win32::SkippedRecord& r) {
          // Refused for its content ("chunk 0: record 2: ..."), not for its framing.
          const std::string prefix = "chunk 0: record ";
          return r.offset == chunkStart + place.offset && r.reason.rfind(prefix, 0) == 0 &&
                 r.reason.size() > prefix.size() && std::isdigit(static_cast<unsigned char>(r.reason[prefix.size()]));
        });
        if (accepted == scan.records.end() && refused == skipped.end()) continue;  // its framing is damaged
        ++compared;
        const std::string where = "byte " + std::to_string(offset) + " ^ " + std::to_string(change);
        try {
          const auto record = evtx::DecodeChunkRecord(chunk.data(), decoding, place.offset);
          ASSERT_TRUE(accepted != scan.records.end()) << where << ": " << refused->reason;
          EXPECT_EQ(accepted->recordNumber, record.recordNumber) << where;
        } catch (const evtx::FormatError& error) {
          ASSERT_TRUE(refused != skipped.end()) << where << ": " << error.what();
          const std::string reason = refused->reason;
          const std::string what = error.what();
          EXPECT_EQ(reason.substr(reason.size() - std::min(reason.size(), what.size())), what) << where;
        }
      }
    }
  }
  EXPECT_GT(compared, 1000u);
}

}  // namespace
