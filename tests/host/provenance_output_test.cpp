// Where a record was found, as every output format of `evtkit read` prints it: the printers on
// their own, handed records with a provenance as a read of recovered records or a carve hands
// them on.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/record_output.h"
#include "host/record_printer.h"
#include "machine/machine.h"
#include "win32/advapi32/ansi_event_record.h"
#include "win32/kernel32/ansi_text.h"

using evtkit::host::MakeRecordPrinter;
using evtkit::host::OriginColumns;
using evtkit::host::RecordContext;
using evtkit::host::RecordFormat;
using evtkit::win32::Provenance;
using evtkit::win32::RecoveredRecord;
using nlohmann::json;

namespace {

std::vector<std::uint8_t> RecordBytes() {
  evtkit::win32::DecodedLogRecord record;
  record.recordNumber = 42;
  record.timeGenerated = 1136171045;
  record.timeWritten = 1136171045;
  record.eventId = 0xC0001775;  // no module and no system message has it
  record.eventType = EVENTLOG_AUDIT_SUCCESS;
  record.sourceName = u"Security";
  record.computerName = u"WKS01";
  record.strings = {u"one"};
  return evtkit::win32::AnsiEventLogRecord(record,
                                           [](std::u16string_view text) { return evtkit::win32::AnsiFromUtf16(text); });
}

RecoveredRecord Place(Provenance provenance, std::optional<bool> checksums, std::vector<std::uint64_t> others = {}) {
  RecoveredRecord found;
  found.provenance = provenance;
  found.file = "/cases/host/SecEvent.Evt";
  found.offset = 0x1a30;
  found.checksumsHeld = checksums;
  found.otherOffsets = std::move(others);
  return found;
}

// What the printer of a format prints for the record with each context, one after another.
std::string Printed(RecordFormat format, const std::vector<const RecoveredRecord*>& provenances,
                    const OriginColumns& columns = {}) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = ::open_memstream(&text, &size);
  const auto bytes = RecordBytes();
  {
    auto printer = MakeRecordPrinter(format, out, columns);
    printer->Begin();
    for (const RecoveredRecord* provenance : provenances) {
      CEvtStruct record(reinterpret_cast<const EVENTLOGRECORD*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
      RecordContext context;
      context.provenance = provenance;
      printer->Print(record, context);
    }
    printer->End();
  }
  std::fclose(out);
  std::string printed(text, size);
  std::free(text);
  return printed;
}

std::vector<json> Lines(const std::string& text) {
  std::vector<json> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(json::parse(text.substr(start, end - start)));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

class ProvenanceOutput : public ::testing::Test {
 protected:
  void SetUp() override { evtkit::win32::UseNoLocalMachine(); }
};

TEST_F(ProvenanceOutput, JsonAndTimesketchNameTheProvenanceFileOffsetAndChecksums) {
  const RecoveredRecord live = Place(Provenance::kLive, std::nullopt);
  const RecoveredRecord slack = Place(Provenance::kSlack, std::nullopt);
  const RecoveredRecord carved = Place(Provenance::kCarved, false, {0x20000, 0x90000});
  for (RecordFormat format : {RecordFormat::kJson, RecordFormat::kTimesketch}) {
    const auto lines = Lines(Printed(format, {nullptr, &live, &slack, &carved}));
    ASSERT_EQ(lines.size(), 4u);
    // A read of live records only names no provenance; a live record of a read of recovered
    // ones says only that it is live.
    for (const char* key : {"provenance", "provenance_file", "provenance_offset", "checksums_held"})
      EXPECT_FALSE(lines[0].contains(key)) << key;
    EXPECT_EQ(lines[1]["provenance"], "live");
    EXPECT_FALSE(lines[1].contains("provenance_file"));
    EXPECT_FALSE(lines[1].contains("provenance_offset"));
    EXPECT_EQ(lines[2]["provenance"], "slack");
    EXPECT_EQ(lines[2]["provenance_file"], "/cases/host/SecEvent.Evt");
    EXPECT_EQ(lines[2]["provenance_offset"], 0x1a30);
    EXPECT_FALSE(lines[2].contains("checksums_held"));  // an .evt file has none
    EXPECT_FALSE(lines[2].contains("provenance_other_offsets"));
    EXPECT_EQ(lines[3]["provenance"], "carved");
    EXPECT_EQ(lines[3]["checksums_held"], false);
    EXPECT_EQ(lines[3]["provenance_other_offsets"], json::array({0x20000, 0x90000}));
    EXPECT_EQ(lines[3]["record_number"], 42);
  }
}

TEST_F(ProvenanceOutput, EcsKeepsItUnderEvtkit) {
  const RecoveredRecord live = Place(Provenance::kLive, std::nullopt);
  const RecoveredRecord slack = Place(Provenance::kSlack, true);
  const auto lines = Lines(Printed(RecordFormat::kEcs, {nullptr, &live, &slack}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_FALSE(lines[0].contains("evtkit"));
  EXPECT_EQ(lines[1]["evtkit"], json({{"provenance", "live"}}));
  EXPECT_EQ(lines[2]["evtkit"],
            json({{"provenance", "slack"}, {"file", "/cases/host/SecEvent.Evt"}, {"offset", 0x1a30}, {"checksums_held", true}}));
  EXPECT_FALSE(lines[2].contains("provenance"));
}

TEST_F(ProvenanceOutput, CsvHasItsColumnsOnlyInAReadOfRecoveredRecords) {
  const std::string plain = Printed(RecordFormat::kCsv, {nullptr});
  EXPECT_EQ(plain.find("provenance"), std::string::npos);

  OriginColumns columns;
  columns.provenance = true;
  const RecoveredRecord live = Place(Provenance::kLive, std::nullopt);
  const RecoveredRecord slack = Place(Provenance::kSlack, false);
  const std::string printed = Printed(RecordFormat::kCsv, {&live, &slack}, columns);
  const std::size_t headerEnd = printed.find("\r\n");
  EXPECT_TRUE(printed.substr(0, headerEnd).ends_with(",provenance,provenance_file,provenance_offset,checksums_held"))
      << printed;
  const std::size_t firstEnd = printed.find("\r\n", headerEnd + 2);
  EXPECT_TRUE(printed.substr(headerEnd + 2, firstEnd - headerEnd - 2).ends_with(",live,,,"));
  EXPECT_TRUE(printed.substr(firstEnd + 2).ends_with(",slack,/cases/host/SecEvent.Evt,6704,false\r\n")) << printed;
}

TEST_F(ProvenanceOutput, TextShowsALineOnEachRecordThatIsNotLive) {
  const RecoveredRecord live = Place(Provenance::kLive, std::nullopt);
  const struct {
    RecoveredRecord place;
    const char* line;
  } cases[] = {
      {Place(Provenance::kSlack, std::nullopt), "    provenance: slack SecEvent.Evt offset 0x1a30\n"},
      {Place(Provenance::kSlack, true), "    provenance: slack SecEvent.Evt offset 0x1a30 (checksums held)\n"},
      {Place(Provenance::kCarved, false, {0x20000}),
       "    provenance: carved SecEvent.Evt offset 0x1a30, 0x20000 (checksums failed)\n"},
  };
  const std::string plain = Printed(RecordFormat::kText, {nullptr});
  EXPECT_EQ(Printed(RecordFormat::kText, {&live}), plain);
  EXPECT_EQ(plain.find("provenance"), std::string::npos);
  for (const auto& c : cases) {
    const std::string printed = Printed(RecordFormat::kText, {&c.place});
    EXPECT_EQ(printed, plain + c.line);
  }
}

}  // namespace
