// Our .evt reader against an independent one: libevt, through Debian's Python binding (pyevt).
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/evt_test_support.h"
#include "formats/evt/evt_file.h"
#include "formats/evt/evt_format.h"
#include "formats/recovered_record.h"

using namespace evtkit::win32;
using evt_test::SampleRecord;
using nlohmann::json;

namespace {

const char* const kPython = "/usr/bin/python3";

bool LibevtAvailable() {
  return std::system((std::string(kPython) + " -c 'import pyevt' >/dev/null 2>&1").c_str()) == 0;
}

// Every record libevt reads, then those it recovers from unused space (key "recovered").
std::vector<json> ReadWithLibevt(const std::filesystem::path& file) {
  const std::string command = std::string(kPython) + " " + EVTKIT_SOURCE_DIR "/tests/formats/evt/dump_with_libevt.py '" +
                              file.string() + "'";
  std::vector<json> records;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return records;
  std::string line;
  for (int c; (c = std::fgetc(pipe)) != EOF;) {
    if (c != '\n') {
      line.push_back(char(c));
      continue;
    }
    records.push_back(json::parse(line));
    line.clear();
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return records;
}

std::vector<json> Allocated(const std::vector<json>& records) {
  std::vector<json> allocated;
  for (const auto& record : records)
    if (!record["recovered"].get<bool>()) allocated.push_back(record);
  return allocated;
}

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | c >> 6);
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | c >> 12);
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | c >> 18);
      out += char(0x80 | (c >> 12 & 0x3F));
      out += char(0x80 | (c >> 6 & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string SidText(const std::vector<std::uint8_t>& sid) {
  if (sid.size() < 8) return "";
  std::uint64_t authority = 0;
  for (int i = 2; i < 8; ++i) authority = authority << 8 | sid[i];
  std::string text = "S-" + std::to_string(sid[0]) + "-" + std::to_string(authority);
  for (std::size_t at = 8; at + 4 <= sid.size(); at += 4)
    text += "-" + std::to_string(std::uint32_t(sid[at]) | sid[at + 1] << 8 | sid[at + 2] << 16 | std::uint32_t(sid[at + 3]) << 24);
  return text;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (auto b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// Whether the names leave the SID 4-byte aligned without padding (see the data disagreement).
bool NamesEndAligned(const DecodedLogRecord& record) {
  return (56 + 2 * (record.sourceName.size() + 1) + 2 * (record.computerName.size() + 1)) % 4 == 0;
}

void ExpectAgreement(const EvtLogFile& ours, const std::vector<json>& theirs) {
  ASSERT_EQ(theirs.size(), ours.RecordCount());
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    const auto record = ours.Record(i);
    const json& other = theirs[i];
    SCOPED_TRACE("record " + std::to_string(record.recordNumber));
    EXPECT_EQ(other["record_number"].get<DWORD>(), record.recordNumber);
    EXPECT_EQ(other["offset"].get<std::uint32_t>(), ours.RecordOffsetAt(i));
    EXPECT_EQ(other["time_generated"].get<DWORD>(), record.timeGenerated);
    EXPECT_EQ(other["time_written"].get<DWORD>(), record.timeWritten);
    EXPECT_EQ(other["event_id"].get<DWORD>(), record.eventId);
    EXPECT_EQ(other["event_type"].get<int>(), record.eventType);
    EXPECT_EQ(other["event_category"].get<int>(), record.eventCategory);
    EXPECT_EQ(other["source"].get<std::string>(), Utf8(record.sourceName));
    EXPECT_EQ(other["computer"].get<std::string>(), Utf8(record.computerName));
    EXPECT_EQ(other["sid"].get<std::string>(), SidText(record.sid));
    std::vector<std::string> strings;
    for (const auto& text : record.strings) strings.push_back(Utf8(text));
    EXPECT_EQ(other["strings"].get<std::vector<std::string>>(), strings);
    if (NamesEndAligned(record)) {
      EXPECT_EQ(other["data"].get<std::string>(), Hex(record.data));
    }
  }
}

std::unique_ptr<EvtLogFile> OpenOurs(const std::filesystem::path& path) {
  DWORD error = 0;
  std::string message;
  auto file = EvtLogFile::Open(path, &error, &message);
  EXPECT_TRUE(file) << message;
  return file;
}

// Records of every kind except the one shape that libevt leaves out (see below).
std::vector<DecodedLogRecord> AgreedRecords(DWORD first, unsigned count) {
  std::vector<DecodedLogRecord> records;
  for (unsigned i = 0; i < count; ++i) {
    auto record = SampleRecord(first + i, i + 1);
    if (record.strings.empty() && record.data.empty()) record.data = {0x5A};
    records.push_back(record);
  }
  records[3].data.assign(3000, 0x42);  // larger than the 2048-byte read buffer
  return records;
}

}  // namespace

namespace {

bool EvtexportAvailable() { return std::system("/usr/bin/evtexport -V >/dev/null 2>&1") == 0; }

// One JSON object a line, from a script of this folder given the file.
std::vector<json> RunScript(const std::string& script, const std::filesystem::path& file) {
  const std::string command = std::string(kPython) + " " EVTKIT_SOURCE_DIR "/tests/formats/evt/" + script + " '" +
                              file.string() + "'";
  std::vector<json> records;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return records;
  std::string line;
  for (int c; (c = std::fgetc(pipe)) != EOF;) {
    if (c != '\n') {
      line.push_back(char(c));
      continue;
    }
    records.push_back(json::parse(line));
    line.clear();
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return records;
}

}  // namespace

TEST(EvtLibevt, ReadsTheSameRecordsFromCleanWrappedAndDirtyFiles) {
  if (!LibevtAvailable()) GTEST_SKIP() << "pyevt is not installed for /usr/bin/python3";
  const auto records = AgreedRecords(1392, 40);
  const auto folder = evt_test::TestFolder("libevt-agree");
  const std::uint32_t cleanSize = std::uint32_t(BuildEvtFile(records).bytes.size());
  struct Case {
    const char* name;
    EvtFileLayout layout;
  };
  EvtFileLayout wrapped;
  wrapped.fileSize = cleanSize + 1000;
  wrapped.startOffset = wrapped.fileSize - 3032;  // the end of the file falls inside a record
  EvtFileLayout dirty;
  dirty.dirty = true;
  dirty.staleRecords = 5;
  for (const auto& c : {Case{"clean", {}}, Case{"wrapped", wrapped}, Case{"dirty", dirty}}) {
    SCOPED_TRACE(c.name);
    const auto path = folder / (std::string(c.name) + ".evt");
    WriteEvtFile(path, BuildEvtFile(records, c.layout));
    auto ours = OpenOurs(path);
    ASSERT_TRUE(ours);
    ASSERT_EQ(ours->RecordCount(), records.size());
    ExpectAgreement(*ours, Allocated(ReadWithLibevt(path)));
  }
}

// Where libevt 20200926 and our reader disagree, the format decides; these pin both answers.
TEST(EvtLibevt, DisagreementsAreDecidedByTheFormat) {
  if (!LibevtAvailable()) GTEST_SKIP() << "pyevt is not installed for /usr/bin/python3";
  const auto folder = evt_test::TestFolder("libevt-disagree");

  // 1. A record with neither strings nor data, whose data offset is its length minus 4 (the
  // data, of length 0, ends where the closing length begins). The offsets and the closing
  // length are all consistent: it is a valid record, and we serve it; libevt leaves it out.
  {
    auto records = AgreedRecords(10, 5);
    records[2].strings.clear();
    records[2].data.clear();
    const auto image = BuildEvtFile(records);
    const std::uint8_t* bare = image.bytes.data() + image.recordOffsets[2];
    ASSERT_EQ(evtkit::support::LoadLe32(bare + 52), evtkit::support::LoadLe32(bare) - 4);
    const auto path = folder / "bare-record.evt";
    WriteEvtFile(path, image);
    auto ours = OpenOurs(path);
    ASSERT_EQ(ours->RecordCount(), 5u);
    EXPECT_EQ(ours->RecordNumberAt(2), 12u);
    EXPECT_TRUE(ours->Skipped().empty());
    bool libevtHasIt = false;
    for (const auto& record : ReadWithLibevt(path)) libevtHasIt |= record["record_number"].get<DWORD>() == 12;
    EXPECT_FALSE(libevtHasIt) << "libevt now reads the record: fold this case into the agreement test";
  }

  // 2. A wrapped ring whose newer part starts right after the header because a record ends
  // exactly at the end of the file. The ring continues after the header whatever the split:
  // we serve every record; libevt stops at the end of the file and lists the rest only among
  // the records it recovers.
  {
    const auto records = AgreedRecords(500, 8);
    const auto clean = BuildEvtFile(records);
    EvtFileLayout layout;
    layout.fileSize = std::uint32_t(clean.bytes.size()) + 300;
    layout.startOffset = layout.fileSize - (clean.recordOffsets[5] - evt::kHeaderSize);
    const auto image = BuildEvtFile(records, layout);
    ASSERT_EQ(image.recordOffsets[5], evt::kHeaderSize);
    const auto path = folder / "wrapped-at-a-record.evt";
    WriteEvtFile(path, image);
    auto ours = OpenOurs(path);
    ASSERT_EQ(ours->RecordCount(), 8u);
    EXPECT_TRUE(ours->Skipped().empty() && ours->Warnings().empty());
    EXPECT_EQ(Allocated(ReadWithLibevt(path)).size(), 5u) << "libevt now follows the ring: fold this case in";
    // What libevt misses it counts among the records it recovers; to us they are live, and a
    // live record is not recovered.
    EXPECT_TRUE(ours->Recovered().records.empty());
    if (EvtexportAvailable()) {
      std::vector<DWORD> theirRecovered;
      for (const auto& record : RunScript("export_recovered_with_evtexport.py", path))
        theirRecovered.push_back(record["record_number"].get<DWORD>());
      EXPECT_EQ(theirRecovered, (std::vector<DWORD>{505, 506, 507}));
    }
  }

  // 3. When the names end 2 bytes short of a 4-byte boundary, the SID (or the strings) start
  // after 2 bytes of padding. libevt then delivers the data from 2 bytes before DataOffset;
  // DataOffset is the data's offset in the record, and we follow it.
  {
    DecodedLogRecord record = SampleRecord(1, 1);
    record.sourceName = u"Src";
    record.computerName = u"PC";
    record.data = {0xA0, 0xA1, 0xA2, 0xA3};
    ASSERT_FALSE(NamesEndAligned(record));
    const auto path = folder / "padded-names.evt";
    WriteEvtFile(path, BuildEvtFile({record}));
    auto ours = OpenOurs(path);
    EXPECT_EQ(Hex(ours->Record(0).data), "a0a1a2a3");
    const auto theirs = Allocated(ReadWithLibevt(path));
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_EQ(theirs[0]["data"].get<std::string>(), "0000a0a1") << "libevt now follows DataOffset: compare data always";
  }
}

namespace {

// Records dropped from rings of several shapes, their remains left in the free space.
struct RingFixture {
  const char* name;
  unsigned count;
  std::uint32_t fileSize;
  std::uint32_t dropAhead;
  bool dirty;
};
const RingFixture kRingFixtures[] = {
    {"ring", 60, 0x30 + 4000, 1500, false},
    {"ring-many-laps", 400, 0x30 + 3000, 1200, false},
    {"ring-other-sizes", 123, 0x30 + 2604, 1800, false},
};

// The fixture's records, as many more as it takes to leave whole dropped records in the free space.
std::vector<DecodedLogRecord> RingFixtureRecords(const RingFixture& fixture, EvtImage& image) {
  EvtRingLayout layout;
  layout.fileSize = fixture.fileSize;
  layout.dropAhead = fixture.dropAhead;
  layout.dirty = fixture.dirty;
  layout.staleRecords = 3;
  for (unsigned count = fixture.count;; ++count) {
    auto records = AgreedRecords(2000, count);
    records[3].data.resize(200);  // the ring is small
    image = BuildEvtRing(records, layout);
    for (const auto& written : image.written)
      if (!written.live && written.intact) return records;
  }
}

}  // namespace

// evtexport -m recovered (number, times, source, strings) and pyevt's recovered records (their
// offsets and data) against ours, on rings whose free space holds dropped records.
TEST(EvtLibevt, RecoversTheSameRecordsFromTheFreeSpace) {
  if (!LibevtAvailable() || !EvtexportAvailable()) GTEST_SKIP() << "evtexport or pyevt is not installed";
  const auto folder = evt_test::TestFolder("libevt-recovered");
  unsigned splitRecords = 0;
  for (const auto& fixture : kRingFixtures) {
    SCOPED_TRACE(fixture.name);
    const auto path = folder / (std::string(fixture.name) + ".evt");
    EvtImage image;
    RingFixtureRecords(fixture, image);
    WriteEvtFile(path, image);
    auto ours = OpenOurs(path);
    ASSERT_TRUE(ours);
    const RecoveryReport report = ours->Recovered();
    EXPECT_TRUE(report.fragments.empty());
    ASSERT_FALSE(report.records.empty());
    const auto exported = RunScript("export_recovered_with_evtexport.py", path);
    std::vector<json> pyevtRecovered;
    for (const auto& record : ReadWithLibevt(path))
      if (record["recovered"].get<bool>()) pyevtRecovered.push_back(record);
    ASSERT_EQ(exported.size(), report.records.size());
    ASSERT_EQ(pyevtRecovered.size(), report.records.size());
    for (std::size_t i = 0; i < report.records.size(); ++i) {
      const DecodedLogRecord& record = report.records[i].record;
      SCOPED_TRACE("record " + std::to_string(record.recordNumber));
      const json& other = exported[i];
      EXPECT_EQ(other["record_number"].get<DWORD>(), record.recordNumber);
      EXPECT_EQ(other["time_generated"].get<DWORD>(), record.timeGenerated);
      EXPECT_EQ(other["time_written"].get<DWORD>(), record.timeWritten);
      EXPECT_EQ(other["source"].get<std::string>(), Utf8(record.sourceName));
      std::vector<std::string> strings;
      for (const auto& text : record.strings) strings.push_back(Utf8(text));
      EXPECT_EQ(other["strings"].get<std::vector<std::string>>(), strings);
      EXPECT_EQ(pyevtRecovered[i]["record_number"].get<DWORD>(), record.recordNumber);
      EXPECT_EQ(pyevtRecovered[i]["offset"].get<std::uint64_t>(), report.records[i].offset);
      splitRecords += report.records[i].offset + EncodeEvtRecord(record).size() > fixture.fileSize;
      if (NamesEndAligned(record)) {
        EXPECT_EQ(pyevtRecovered[i]["data"].get<std::string>(), Hex(record.data));
      }
    }
  }
  EXPECT_GT(splitRecords, 0u) << "no fixture holds a record split by the end of the file";
}

// A dirty file's end-of-file record says where the oldest record begins and which number it
// has; the records between the end-of-file record and that one were dropped and are no longer
// the log's. libevt 20200926 reads a dirty file from the end of the end-of-file record on and
// serves the dropped records as the log's own; we serve the ring that the end-of-file record
// describes and recover the dropped records from its free space.
TEST(EvtLibevt, ADirtyRingsDroppedRecordsAreRecoveredNotServed) {
  if (!LibevtAvailable()) GTEST_SKIP() << "pyevt is not installed for /usr/bin/python3";
  const auto folder = evt_test::TestFolder("libevt-dirty-ring");
  const RingFixture fixture{"ring-dirty", 60, 0x30 + 4000, 1500, true};
  EvtImage image;
  const auto records = RingFixtureRecords(fixture, image);
  const auto path = folder / "ring-dirty.evt";
  WriteEvtFile(path, image);
  auto ours = OpenOurs(path);
  ASSERT_TRUE(ours);
  ASSERT_EQ(ours->RecordCount(), image.recordOffsets.size());
  const RecoveryReport report = ours->Recovered();
  ASSERT_FALSE(report.records.empty());
  EXPECT_TRUE(report.fragments.empty());
  // The dropped records are older than the oldest record the end-of-file record names.
  for (const auto& recovered : report.records) EXPECT_LT(recovered.record.recordNumber, ours->Ring().oldestRecordNumber);

  std::vector<std::uint64_t> ourOffsets;
  for (const auto& recovered : report.records) ourOffsets.push_back(recovered.offset);
  for (std::size_t i = 0; i < ours->RecordCount(); ++i) ourOffsets.push_back(ours->RecordOffsetAt(i));
  std::vector<std::uint64_t> theirOffsets;
  for (const auto& record : ReadWithLibevt(path)) {
    EXPECT_FALSE(record["recovered"].get<bool>()) << "libevt now recovers from a dirty ring: compare it";
    theirOffsets.push_back(record["offset"].get<std::uint64_t>());
  }
  EXPECT_EQ(theirOffsets, ourOffsets) << "libevt now reads the dirty ring from its oldest record: fold this case in";
}
