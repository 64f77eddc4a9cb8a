// Our writer's files read by libevtx's evtxexport and by python3-evtx, and the shared real
// logs read by us and by evtxexport: the readers must agree, except where the format shows that
// evtxexport's rendering differs from Windows' (hex padding, Qualifiers, Binary as a string).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <nlohmann/json.hpp>

#include "evtx_evtxexport.h"
#include "common/evtx_test_support.h"
#include "formats/evtx/evtx_log_file.h"
#include "formats/evtx/evtx_value.h"

namespace evtx = evtkit::win32::evtx;
using evtkit::win32::DecodedLogRecord;
using evtkit::win32::OpenEvtxLogFile;
using evtx_test::Utf8;

namespace {

// A log of every kind of event that the writer makes: classic events with qualifiers, data and
// SIDs, manifest events with typed values, UserData, enough of them for several chunks.
std::filesystem::path MixedLog(const std::string& name, evtx::WriterOptions options) {
  evtx::Writer writer(options);
  for (std::uint64_t id = 1; id <= 1500; ++id) {
    auto event = evtx_test::ServiceEvent(id);
    switch (id % 4) {
      case 1: event.userSid = evtx_test::LocalSystemSid(); break;
      case 2:
        event.providerName = u"Microsoft-Windows-Security-Auditing";
        event.eventSourceName.clear();
        event.eventId = 4672;
        event.qualifiers.reset();
        event.keywords = 0x8020000000000000ull;
        event.values = {evtx::SidValue(evtx_test::LocalSystemSid()), evtx::StringValue(u"SYSTEM"),
                        evtx::StringValue(u"NT AUTHORITY"), evtx::IntegerValue(evtx::kHexInt64Type, 0x3E7),
                        evtx::IntegerValue(evtx::kUInt32Type, id), evtx::StringValue(u"Se\u00c4nderung \u20ac")};
        event.dataNames = {u"SubjectUserSid", u"SubjectUserName", u"SubjectDomainName", u"SubjectLogonId",
                           u"Count", u"PrivilegeList"};
        event.binary.clear();
        break;
      case 3:
        event.userDataElement = u"LogFileCleared";
        event.values = {evtx::StringValue(u"Administrator"), evtx::StringValue(u"SAMPLE")};
        event.dataNames = {u"SubjectUserName", u"SubjectDomainName"};
        event.binary.clear();
        break;
      default: break;
    }
    writer.Add(event);
  }
  return evtx_test::WriteBytes(name, writer.Bytes());
}

using evtx_test::AsExported;
using evtx_test::HexOf;
using evtx_test::Normalised;

// Documents without templates are left out: neither reader reads them (nor the real forwarded
// event of issue_201.evtx, which is written so); our own tests read them back.
TEST(EvtxWrittenLog, EvtxExportReadsWhatWeWrite) {
  if (!evtx_test::HaveCommand("evtxexport")) GTEST_SKIP() << "evtxexport (libevtx-utils) is not installed";
  const auto path = MixedLog("mixed.evtx", evtx::WriterOptions{});
  auto file = OpenEvtxLogFile(path);
  ASSERT_TRUE(file);
  auto exported = evtx_test::EvtxExport(path);
  ASSERT_TRUE(exported);
  ASSERT_EQ(exported->size(), file->RecordCount());
  for (std::size_t i = 0; i < exported->size(); ++i) {
    const auto ours = file->Record(i);
    const auto& theirs = (*exported)[i];
    ASSERT_EQ(theirs.eventId, ours.eventId & 0xFFFF) << "record " << i;
    ASSERT_EQ(theirs.sourceName, Utf8(ours.sourceName)) << "record " << i;
    ASSERT_EQ(theirs.computerName, Utf8(ours.computerName)) << "record " << i;
    if (!ours.sid.empty()) {
      ASSERT_EQ(theirs.userSid, *evtx::SidText(ours.sid.data(), ours.sid.size())) << "record " << i;
    }
    ASSERT_EQ(Normalised(theirs.strings), AsExported(ours)) << "record " << i;
  }
}

TEST(EvtxWrittenLog, PythonEvtxReadsWhatWeWrite) {
  if (!std::filesystem::exists("/usr/bin/python3") ||
      !evtx_test::RunCommand("/usr/bin/python3 -c 'import Evtx.Evtx'")) {
    GTEST_SKIP() << "python3-evtx is not installed";
  }
  const auto path = MixedLog("mixed_for_python.evtx", evtx::WriterOptions{});
  auto file = OpenEvtxLogFile(path);
  ASSERT_TRUE(file);
  const auto script = std::filesystem::path(EVTKIT_SOURCE_DIR) / "tests" / "formats" / "evtx" / "evtx_python_dump.py";
  auto output = evtx_test::RunCommand("/usr/bin/python3 " + evtx_test::Quoted(script) + " " + evtx_test::Quoted(path));
  ASSERT_TRUE(output);
  std::istringstream lines(*output);
  std::string line;
  std::size_t index = 0;
  while (std::getline(lines, line)) {
    ASSERT_LT(index, file->RecordCount());
    const auto theirs = nlohmann::json::parse(line);
    const auto ours = file->Record(index);
    ASSERT_EQ(theirs["record"].get<std::uint64_t>(), index + 1);
    ASSERT_EQ(std::stoul(theirs["recordId"].get<std::string>()), ours.recordNumber);
    std::uint32_t eventId = static_cast<std::uint32_t>(std::stoul(theirs["eventId"].get<std::string>()));
    if (theirs["qualifiers"].is_string() && !theirs["qualifiers"].get<std::string>().empty()) {
      eventId |= static_cast<std::uint32_t>(std::stoul(theirs["qualifiers"].get<std::string>())) << 16;
    }
    ASSERT_EQ(eventId, ours.eventId) << "record " << index;
    const std::string source = theirs["eventSourceName"].is_string() ? theirs["eventSourceName"].get<std::string>()
                                                                      : theirs["provider"].get<std::string>();
    ASSERT_EQ(source, Utf8(ours.sourceName));
    ASSERT_EQ(theirs["computer"].get<std::string>(), Utf8(ours.computerName));
    if (!ours.sid.empty()) {
      ASSERT_EQ(theirs["userId"].get<std::string>(), *evtx::SidText(ours.sid.data(), ours.sid.size()));
    }
    std::vector<std::string> data;
    for (const auto& item : theirs["data"]) data.push_back(item.is_string() ? item.get<std::string>() : "");
    std::vector<std::string> strings;
    for (const auto& text : ours.strings) strings.push_back(Utf8(text));
    ASSERT_EQ(Normalised(data), strings) << "record " << index;
    ++index;
  }
  EXPECT_EQ(index, file->RecordCount());
}

// The shared real logs: what we serve, the kinds of records skipped and of warnings given, and
// what evtxexport reads of them. A kind is the text with the file's name taken off and every
// number (decimal or 0x hex) written "#": a further warning of a known kind, or another order,
// leaves the kinds as they are, while a new kind of problem shows.
using Kinds = std::set<std::string>;

std::string KindOf(std::string text, const std::string& file) {
  if (text.rfind(file + ": ", 0) == 0) text.erase(0, file.size() + 2);
  static const std::regex number("0x[0-9a-fA-F]+|[0-9]+");
  return std::regex_replace(text, number, "#");
}

struct SampleCase {
  const char* file;
  std::size_t records;
  Kinds skipped;
  Kinds warnings;
  std::size_t onlyOurs;  // records that evtxexport counts as recovered, which we serve
};

const char* const kRecordSizeWithoutCopy = "chunk #: record size # differs from its copy #";
const char* const kRecordDataChecksum = "chunk # at offset #: record data checksum # does not match #";

const SampleCase kSamples[] = {
    {"system.evtx", 1881, {}, {}, 0},
    {"2-vss_7-System.evtx", 1160, {}, {}, 0},
    {"security.evtx", 2261, {}, {}, 0},
    // The string table of the chunk header is damaged: names are found by their offsets.
    {"security_bad_string_cache.evtx", 2261, {}, {"chunk # at offset #: header checksum # does not match #"}, 0},
    {"Security_short_selected.evtx", 7, {}, {}, 0},
    {"sysmon.evtx", 358, {}, {}, 0},
    {"sample-with-irregular-bool-values.evtx", 3028, {}, {}, 0},
    // Two chunks without signature; three records cut off by zeros, after which the chunk's
    // remaining records still pass their checks (31 of them, in chunk 7).
    {"sample_with_a_bad_chunk_magic.evtx", 298,
     {kRecordSizeWithoutCopy, "chunk # has no ElfChnk signature; its records are not served"}, {kRecordDataChecksum},
     31},
    {"Application_no_crc32.evtx", 17, {},
     {"file header checksum left zero", "chunk # at offset #: header checksum left zero",
      "chunk # at offset #: record data checksum left zero"},
     0},
    {"MSExchange_Management_wec.evtx", 1, {}, {}, 0},
    {"issue_201.evtx", 1, {}, {}, 0},
    // The record being written when the log was copied: size without its copy.
    {"Microsoft-Windows-HelloForBusiness%4Operational.evtx", 5, {kRecordSizeWithoutCopy}, {kRecordDataChecksum}, 0},
};

void PrintTo(const SampleCase& sample, std::ostream* out) { *out << sample.file; }

class EvtxSample : public ::testing::TestWithParam<SampleCase> {};

TEST_P(EvtxSample, ServesTheRecordsThatPassTheirChecks) {
  const auto path = evtx_test::SamplesDir() / GetParam().file;
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is absent";
  std::string message;
  auto file = OpenEvtxLogFile(path, nullptr, &message);
  ASSERT_TRUE(file) << message;
  EXPECT_EQ(file->RecordCount(), GetParam().records);
  Kinds skipped, warnings;
  for (const auto& record : file->Skipped()) {
    EXPECT_EQ(record.file, path.string());
    skipped.insert(KindOf(record.reason, path.string()));
  }
  for (const auto& warning : file->Warnings()) {
    EXPECT_EQ(warning.rfind(path.string() + ": ", 0), 0u) << "a warning names its file: " << warning;
    warnings.insert(KindOf(warning, path.string()));
  }
  EXPECT_EQ(skipped, GetParam().skipped);
  EXPECT_EQ(warnings, GetParam().warnings);
  for (std::size_t i = 0; i < file->RecordCount(); ++i) {
    const auto record = file->Record(i);
    ASSERT_EQ(record.recordNumber, file->RecordNumberAt(i));
    ASSERT_FALSE(record.sourceName.empty()) << "record " << i;
    ASSERT_NE(record.timeGenerated, 0u) << "record " << i;
  }
}

TEST_P(EvtxSample, AgreesWithEvtxExport) {
  const auto path = evtx_test::SamplesDir() / GetParam().file;
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is absent";
  if (!evtx_test::HaveCommand("evtxexport")) GTEST_SKIP() << "evtxexport (libevtx-utils) is not installed";
  auto file = OpenEvtxLogFile(path);
  ASSERT_TRUE(file);
  auto exported = evtx_test::EvtxExport(path);
  if (!exported) GTEST_SKIP() << "evtxexport cannot read " << path;  // libevtx fails on some unusual templates
  // The readers order the records of a wrapped log differently: compare them as collections.
  std::map<std::string, int> difference;
  auto key = [](std::uint32_t eventId, const std::string& source, const std::vector<std::string>& strings) {
    std::string text = std::to_string(eventId) + "|" + source;
    for (const auto& item : strings) text += "|" + item;
    return text;
  };
  for (const auto& theirs : *exported) {
    --difference[key(theirs.eventId, theirs.sourceName, Normalised(theirs.strings))];
  }
  for (std::size_t i = 0; i < file->RecordCount(); ++i) {
    const auto ours = file->Record(i);
    ++difference[key(ours.eventId & 0xFFFF, Utf8(ours.sourceName), AsExported(ours))];
  }
  std::size_t onlyOurs = 0;
  for (const auto& [text, count] : difference) {
    EXPECT_GE(count, 0) << "evtxexport read a record that we do not serve: " << text;
    if (count > 0) onlyOurs += static_cast<std::size_t>(count);
  }
  EXPECT_EQ(onlyOurs, GetParam().onlyOurs);
}

INSTANTIATE_TEST_SUITE_P(SharedSamples, EvtxSample, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<SampleCase>& info) {
                           std::string name;
                           for (const char* c = info.param.file; *c && *c != '.'; ++c) {
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

}  // namespace
