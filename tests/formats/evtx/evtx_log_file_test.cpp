// Logs written by our writer, read back through OpenEvtxLogFile: the legacy form of each event
// and the order, counts and numbers of the records.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "common/bytes_file.h"
#include "common/evt_test_support.h"
#include "common/evtx_test_support.h"
#include "formats/evtx/evtx_event_fields.h"
#include "formats/evtx/evtx_event_mapping.h"
#include "formats/evtx/evtx_log_file.h"
#include "formats/log_file_formats.h"

namespace evtx = evtkit::win32::evtx;
using evtkit::win32::DecodedLogRecord;
using evtkit::win32::LogFile;
using evtkit::win32::OpenEvtxLogFile;
using evtx_test::Utf8;

namespace {

std::unique_ptr<LogFile> OpenOrFail(const std::filesystem::path& path) {
  DWORD error = 0;
  std::string message;
  auto file = OpenEvtxLogFile(path, &error, &message);
  EXPECT_TRUE(file) << message;
  EXPECT_EQ(error, ERROR_SUCCESS);
  return file;
}

DecodedLogRecord RoundTrip(const evtx::EventDescription& event, const std::string& name) {
  evtx::Writer writer;
  writer.Add(event);
  auto file = OpenOrFail(evtx_test::WriteBytes(name, writer.Bytes()));
  if (!file || file->RecordCount() != 1) {
    ADD_FAILURE() << name << ": the record was not served";
    return {};
  }
  EXPECT_TRUE(file->Skipped().empty());
  EXPECT_TRUE(file->Warnings().empty());
  return file->Record(0);
}

std::vector<std::string> Utf8All(const std::vector<std::u16string>& texts) {
  std::vector<std::string> out;
  for (const auto& text : texts) out.push_back(Utf8(text));
  return out;
}

TEST(EvtxLogFile, PresentsAClassicEventAsTheLegacyRecord) {
  auto event = evtx_test::ServiceEvent(7);
  event.userSid = evtx_test::LocalSystemSid();
  const DecodedLogRecord record = RoundTrip(event, "classic.evtx");
  EXPECT_EQ(record.recordNumber, 7u);
  EXPECT_EQ(record.eventId, 0x40001B7Cu);  // Qualifiers 16384 in the high word
  EXPECT_EQ(record.eventType, EVENTLOG_INFORMATION_TYPE);
  EXPECT_EQ(record.eventCategory, 0);
  EXPECT_EQ(record.timeGenerated, 1655526407u);  // TimeCreated, 2022-06-18 04:26:47 UTC
  EXPECT_EQ(record.timeWritten, record.timeGenerated);
  EXPECT_EQ(Utf8(record.sourceName), "Service Control Manager");
  EXPECT_EQ(Utf8(record.computerName), "SAMPLE-PC");
  EXPECT_EQ(record.sid, evtx_test::LocalSystemSid());
  EXPECT_EQ(Utf8All(record.strings), (std::vector<std::string>{"Print Spooler", "running"}));
  EXPECT_EQ(record.data, (std::vector<std::uint8_t>{0x01, 0x02, 0x07, 0xFF}));
  EXPECT_EQ(record.reservedFlags, 0);
  EXPECT_EQ(record.closingRecordNumber, 0u);
}

TEST(EvtxLogFile, MapsLevelAndAuditKeywordsToTheEventType) {
  struct Case {
    std::uint8_t level;
    std::uint64_t keywords;
    WORD type;
  };
  const Case cases[] = {
      {0, 0x0080000000000000ull, EVENTLOG_INFORMATION_TYPE}, {1, 0, EVENTLOG_ERROR_TYPE},
      {2, 0, EVENTLOG_ERROR_TYPE},                           {3, 0, EVENTLOG_WARNING_TYPE},
      {4, 0, EVENTLOG_INFORMATION_TYPE},                     {5, 0, EVENTLOG_INFORMATION_TYPE},
      {0, 0x8020000000000000ull, EVENTLOG_AUDIT_SUCCESS},    {0, 0x8010000000000000ull, EVENTLOG_AUDIT_FAILURE},
      {2, evtx::kAuditFailureKeyword, EVENTLOG_AUDIT_FAILURE},
  };
  evtx::Writer writer;
  std::uint64_t id = 1;
  for (const auto& testCase : cases) {
    auto event = evtx_test::ServiceEvent(id++);
    event.level = testCase.level;
    event.keywords = testCase.keywords;
    writer.Add(event);
  }
  auto file = OpenOrFail(evtx_test::WriteBytes("levels.evtx", writer.Bytes()));
  ASSERT_TRUE(file);
  ASSERT_EQ(file->RecordCount(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(file->Record(i).eventType, cases[i].type) << "level " << int(cases[i].level) << " keywords 0x" << std::hex
                                                       << cases[i].keywords;
  }
}

TEST(EvtxLogFile, TakesTheSourceNameFromEventSourceNameElseTheProviderName) {
  auto event = evtx_test::ServiceEvent(1);
  event.providerName = u"Microsoft-Windows-Search";
  event.eventSourceName = u"Windows Search Service";
  EXPECT_EQ(Utf8(RoundTrip(event, "source_name.evtx").sourceName), "Windows Search Service");
  event.eventSourceName.clear();
  EXPECT_EQ(Utf8(RoundTrip(event, "provider_name.evtx").sourceName), "Microsoft-Windows-Search");
}

TEST(EvtxLogFile, ManifestEventWithoutQualifiersKeepsItsIdentifierAndTask) {
  auto event = evtx_test::ServiceEvent(319457830);
  event.providerName = u"Microsoft-Windows-Security-Auditing";
  event.eventSourceName.clear();
  event.eventId = 4624;
  event.qualifiers.reset();
  event.task = 12544;
  event.level = 0;
  event.keywords = 0x8020000000000000ull;
  event.eventRecordId = 0x100000005ull;  // more than 32 bits: the low 32 are the record number
  event.values = {evtx::SidValue(evtx_test::LocalSystemSid()), evtx::StringValue(u"WIN$"),
                  evtx::IntegerValue(evtx::kHexInt64Type, 0x3E7), evtx::IntegerValue(evtx::kUInt32Type, 5),
                  evtx::GuidValue({}), evtx::NullValue(), evtx::FileTimeValue(133000000000000000ull)};
  event.dataNames = {u"SubjectUserSid", u"SubjectUserName", u"SubjectLogonId", u"LogonType", u"LogonGuid",
                     u"IpAddress", u"Time"};
  event.binary.clear();
  const auto record = RoundTrip(event, "manifest.evtx");
  EXPECT_EQ(record.eventId, 4624u);
  EXPECT_EQ(record.eventCategory, 12544);
  EXPECT_EQ(record.eventType, EVENTLOG_AUDIT_SUCCESS);
  EXPECT_EQ(record.recordNumber, 5u);
  EXPECT_EQ(Utf8All(record.strings),
            (std::vector<std::string>{"S-1-5-18", "WIN$", "0x3e7", "5", "{00000000-0000-0000-0000-000000000000}", "",
                                      "2022-06-18T04:26:40.000000000Z"}));
  EXPECT_TRUE(record.data.empty());
  EXPECT_TRUE(record.sid.empty());
}

TEST(EvtxLogFile, ServesUserDataElementsAsInsertionStrings) {
  auto event = evtx_test::ServiceEvent(3);
  event.userDataElement = u"LogFileCleared";
  event.values = {evtx::StringValue(u"Administrator"), evtx::StringValue(u"SAMPLE"), evtx::StringValue(u"System")};
  event.dataNames = {u"SubjectUserName", u"SubjectDomainName", u"Channel"};
  const auto record = RoundTrip(event, "user_data.evtx");
  EXPECT_EQ(Utf8All(record.strings), (std::vector<std::string>{"Administrator", "SAMPLE", "System"}));
  EXPECT_TRUE(record.data.empty());
}

TEST(EvtxLogFile, RepeatsTheDataElementForEachItemOfASubstitutedArray) {
  auto event = evtx_test::ServiceEvent(4);
  event.values = {evtx::StringArrayValue({u"\\Device\\Serial0", u"\\Device\\Serial1"})};
  event.dataNames.clear();
  EXPECT_EQ(Utf8All(RoundTrip(event, "string_array.evtx").strings),
            (std::vector<std::string>{"\\Device\\Serial0", "\\Device\\Serial1"}));
  // A classic event logged without strings carries an empty array: no insertion strings.
  event.values = {evtx::StringArrayValue({})};
  EXPECT_TRUE(RoundTrip(event, "empty_array.evtx").strings.empty());
}

TEST(EvtxLogFile, ReadsDocumentsWrittenWithoutTemplates) {
  // Forwarded events keep their document as plain binary XML, values as text.
  evtx::Writer writer(evtx::WriterOptions{false, false});
  auto event = evtx_test::ServiceEvent(11);
  event.userSid = evtx_test::LocalSystemSid();
  writer.Add(event);
  auto file = OpenOrFail(evtx_test::WriteBytes("no_templates.evtx", writer.Bytes()));
  ASSERT_TRUE(file);
  ASSERT_EQ(file->RecordCount(), 1u);
  const auto record = file->Record(0);
  EXPECT_EQ(record.recordNumber, 11u);
  EXPECT_EQ(record.eventId, 0x40001B7Cu);
  EXPECT_EQ(record.timeGenerated, 1655526411u);
  EXPECT_EQ(record.sid, evtx_test::LocalSystemSid());  // from its text form
  EXPECT_EQ(record.data, (std::vector<std::uint8_t>{0x01, 0x02, 0x0B, 0xFF}));  // from hex digits
  EXPECT_EQ(Utf8All(record.strings), (std::vector<std::string>{"Print Spooler", "running"}));
}

TEST(EvtxLogFile, ServesRecordsOfManyChunksOldestFirst) {
  // Written as a log that wrapped: the newest records fill the file's first chunks.
  evtx::Writer writer;
  for (std::uint64_t id = 2001; id <= 3000; ++id) writer.Add(evtx_test::ServiceEvent(id));
  for (std::uint64_t id = 1; id <= 2000; ++id) writer.Add(evtx_test::ServiceEvent(id));
  auto file = OpenOrFail(evtx_test::WriteBytes("wrapped.evtx", writer.Bytes()));
  ASSERT_TRUE(file);
  ASSERT_GT(writer.Places().back().chunkIndex, 3u);
  ASSERT_EQ(file->RecordCount(), 3000u);
  for (std::size_t i = 0; i < 3000; i += 137) {
    EXPECT_EQ(file->RecordNumberAt(i), i + 1);
    EXPECT_EQ(file->Record(i).recordNumber, i + 1);
  }
  EXPECT_EQ(file->Record(2999).recordNumber, 3000u);
  EXPECT_EQ(file->Record(0).timeGenerated, 1655526401u);
  EXPECT_THROW(file->Record(3000), std::out_of_range);
  EXPECT_THROW(file->RecordNumberAt(3000), std::out_of_range);
}

TEST(EvtxLogFile, OpensAnEmptyLog) {
  evtx::Writer writer;
  auto file = OpenOrFail(evtx_test::WriteBytes("empty.evtx", writer.Bytes()));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->RecordCount(), 0u);
  EXPECT_TRUE(file->Skipped().empty());
}

TEST(EvtxLogFile, TellsWhatItsHeaderSaysOfTheLog) {
  evtx::Writer writer;
  writer.Add(evtx_test::ServiceEvent(1));
  std::vector<std::uint8_t> bytes = writer.Bytes();
  evtx_test::Put32(bytes, evtx::kFileFirstChunkNumber, 3);
  evtx_test::Put32(bytes, evtx::kFileLastChunkNumber, 2);
  evtx_test::Put32(bytes, evtx::kFileFlags, evtx::kFileFlagDirty | evtx::kFileFlagFull);
  evtx_test::Put32(bytes, evtx::kFileChecksum, evtx::Crc32(bytes.data(), evtx::kFileHeaderChecksummedSize));
  auto file = OpenOrFail(evtx_test::WriteBytes("wrapped.evtx", bytes));
  ASSERT_TRUE(file);
  auto header = evtkit::win32::EvtxHeaderStateOf(*file);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->flags, evtx::kFileFlagDirty | evtx::kFileFlagFull);
  EXPECT_EQ(header->firstChunkNumber, 3u);
  EXPECT_EQ(header->lastChunkNumber, 2u);

  // The opener by content says which format it found, also for a file its reader refuses.
  DWORD error = 0;
  std::string message, format;
  EXPECT_TRUE(evtkit::win32::OpenLogFile(evtx_test::FixtureDir() / "wrapped.evtx", &error, &message, &format));
  EXPECT_EQ(format, "evtx");
  const auto truncated = evtx_test::WriteBytes("truncated.evtx", {'E', 'l', 'f', 'F', 'i', 'l', 'e', 0});
  EXPECT_FALSE(evtkit::win32::OpenLogFile(truncated, &error, &message, &format));
  EXPECT_EQ(format, "evtx");
  const auto text = evtx_test::WriteBytes("text.evtx", {'n', 'o', ' ', 'l', 'o', 'g'});
  EXPECT_FALSE(evtkit::win32::OpenLogFile(text, &error, &message, &format));
  EXPECT_EQ(format, "");
}

TEST(EvtxLogFile, RefusesWhatIsNoEvtxFile) {
  DWORD error = 0;
  std::string message;
  EXPECT_FALSE(OpenEvtxLogFile(evtx_test::FixtureDir() / "absent.evtx", &error, &message));
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  EXPECT_NE(message.find("absent.evtx"), std::string::npos);

  std::vector<std::uint8_t> legacy(0x30, 0);
  legacy[0] = 0x30;
  legacy[4] = 'L', legacy[5] = 'f', legacy[6] = 'L', legacy[7] = 'e';
  const auto legacyPath = evtx_test::WriteBytes("legacy.evt", legacy);
  EXPECT_FALSE(OpenEvtxLogFile(legacyPath, &error, &message));
  EXPECT_EQ(error, ERROR_EVENTLOG_FILE_CORRUPT);
  EXPECT_NE(message.find("legacy.evt"), std::string::npos);
  EXPECT_NE(message.find("ElfFile"), std::string::npos);
  EXPECT_FALSE(evtkit::win32::HasEvtxSignature(legacyPath));

  const auto truncated = evtx_test::WriteBytes("header_only.evtx", {'E', 'l', 'f', 'F', 'i', 'l', 'e', 0});
  EXPECT_FALSE(OpenEvtxLogFile(truncated, &error, &message));
  EXPECT_EQ(error, ERROR_EVENTLOG_FILE_CORRUPT);
  EXPECT_TRUE(evtkit::win32::HasEvtxSignature(truncated));
}

TEST(EvtxLogFile, ARecordThatChangesAfterOpeningKeepsItsNumberAndIsReported) {
  const auto path = evtx_test::WriteServiceLog("changing.evtx", 1, 5);
  auto file = OpenOrFail(path);
  ASSERT_TRUE(file);
  std::vector<std::uint8_t> bytes = evtx_test::ReadAll(path);
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(evtx_test::ChunkStart(0) + evtx::kChunkHeaderSize), bytes.end(), 0);
  evtx_test::WriteBytes("changing.evtx", bytes);
  const auto record = file->Record(2);
  EXPECT_EQ(record.recordNumber, 3u);
  EXPECT_TRUE(record.strings.empty());
  ASSERT_EQ(file->Warnings().size(), 1u);
  EXPECT_NE(file->Warnings()[0].find("changed since the log was opened"), std::string::npos);
  // Its whole event is gone too, and the change is reported once.
  EXPECT_FALSE(file->RecordEvent(2).document);
  EXPECT_EQ(file->Warnings().size(), 1u);
}

// The whole event of each record, whether read just after its legacy form (as the event-log
// service's host does, in buffers of many records), long after, or on its own: always the
// record's own event, whatever the log keeps of the events it decoded last.
TEST(EvtxLogFile, GivesEachRecordsWholeEvent) {
  evtx::Writer writer;
  for (std::uint64_t id = 1; id <= 3000; ++id) writer.Add(evtx_test::ServiceEvent(id));
  auto file = OpenOrFail(evtx_test::WriteBytes("events.evtx", writer.Bytes()));
  ASSERT_TRUE(file);
  auto expectEvent = [&](std::size_t index) {
    const auto event = file->RecordEvent(index);
    ASSERT_TRUE(event.document) << index;
    EXPECT_EQ(event.headerRecordId, index + 1);
    const auto fields = evtx::SystemFieldsOf(*event.document, event.headerRecordId, event.writtenTime);
    EXPECT_EQ(fields.eventRecordId, index + 1);
    EXPECT_EQ(fields.timeCreated, evtx_test::ServiceEvent(index + 1).timeCreated);
  };
  for (std::size_t start = 0; start < 3000; start += 500) {
    for (std::size_t i = start; i < start + 500; ++i) EXPECT_EQ(file->Record(i).recordNumber, i + 1);
    for (std::size_t i = start; i < start + 500; ++i) expectEvent(i);
  }
  for (std::size_t i : {0u, 2999u, 1024u, 1u, 2048u}) expectEvent(i);
  EXPECT_THROW(file->RecordEvent(3000), std::out_of_range);
  EXPECT_TRUE(file->Warnings().empty());
}

}  // namespace

// A log file that lives nowhere on the host (a file of a disk image) opens by its content and
// serves what the same file on the host serves.
TEST(EvtxLogFile, OpensALogFileThatHasNoHostDescriptor) {
  evtx::Writer writer;
  for (std::uint64_t id = 1; id <= 5; ++id) {
    evtx::EventDescription event;
    event.providerName = u"Service Control Manager";
    event.eventId = 7036;
    event.eventRecordId = id;
    event.channel = u"System";
    event.computer = u"WKS01";
    writer.Add(event);
  }
  const std::vector<std::uint8_t> evtxBytes = writer.Bytes();
  const auto onHostPath = evtx_test::WriteBytes("on-host.evtx", evtxBytes);
  const auto evtBytes = evtkit::win32::BuildEvtFile(evt_test::SampleRecords(7, 30)).bytes;
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string format;
    std::size_t records;
  } cases[] = {{evtxBytes, "evtx", 0}, {evtBytes, "evt", 30}};
  for (const auto& c : cases) {
    DWORD error = 0;
    std::string message, format;
    auto file = evtkit::win32::OpenLogFile(std::make_unique<evtkit::test::BytesFile>(c.bytes, "image: \\log"), &error,
                                           &message, &format);
    ASSERT_TRUE(file) << message;
    EXPECT_EQ(format, c.format);
    if (c.format == "evtx") {
      auto onHost = OpenOrFail(onHostPath);
      ASSERT_TRUE(onHost);
      ASSERT_EQ(file->RecordCount(), 5u);
      ASSERT_EQ(file->RecordCount(), onHost->RecordCount());
      for (std::size_t i = 0; i < file->RecordCount(); ++i) EXPECT_EQ(file->RecordNumberAt(i), onHost->RecordNumberAt(i));
    } else {
      EXPECT_EQ(file->RecordCount(), c.records);
      EXPECT_EQ(file->RecordNumberAt(29), 36u);
    }
  }
  DWORD error = 0;
  std::string message;
  EXPECT_FALSE(evtkit::win32::OpenLogFile(
      std::make_unique<evtkit::test::BytesFile>(std::vector<std::uint8_t>{'n', 'o'}, "image: \\text"), &error, &message));
  EXPECT_EQ(message, "image: \\text: the file is no event log file of a known format");
}
