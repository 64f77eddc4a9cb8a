// The bundled sample server WIN10SRV (Windows 10, manifest providers): its folder loads cleanly,
// `evtkit logs` finds its classic logs and its Operational channel, `evtkit read` reads each of
// them, the classic road renders the service control events, and libevtx's evtxexport and
// python3-evtx read the same records and EventData as the listing of expected messages says.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "formats/pe/message_table.h"
#include "formats/pe/pe_image.h"
#include "formats/wevt/wevt_manifest.h"
#include "common/record_builder.h"
#include "host/command_runner.h"
#include "host/json_lines.h"
#include "records/evt_struct.h"
#include "machine/machine.h"

namespace {

using evtkit::testing::JsonLines;
using evtkit::testing::RunEvtkit;
using nlohmann::json;

const std::string kServer = std::string(EVTKIT_SAMPLE_SERVERS_DIR) + "/WIN10SRV";
const std::string kExpected = std::string(EVTKIT_SAMPLE_SERVERS_DIR) + "/WIN10SRV.expected.json";

const json& Expected() {
  static const json* expected = [] {
    std::ifstream in(kExpected);
    return new json(json::parse(in));
  }();
  return *expected;
}

// The logs of the listing by name, each with its records in order.
std::map<std::string, std::vector<json>> ExpectedByLog() {
  std::map<std::string, std::vector<json>> logs;
  for (const auto& record : Expected().at("records")) logs[record.at("log")].push_back(record);
  return logs;
}

std::string Capture(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
  *status = pclose(pipe);
  return out;
}

// The name under which `evtkit read` opens a log: a channel by its file name's form.
std::string ReadName(const std::string& log) {
  std::string name;
  for (char ch : log) name += ch == '/' ? std::string("%4") : std::string(1, ch);
  return name;
}

// Values as two readers of the same record may write them: a number in any base and width
// ("0x3e7", "0x00000000000003e7", "999"), GUIDs and booleans in either case.
bool SameValue(const std::string& ours, const std::string& theirs) {
  if (ours == theirs) return true;
  if (ours.empty() || theirs.empty()) return false;
  auto number = [](const std::string& text, unsigned long long* value) {
    if (text.empty() || text.find_first_not_of("0123456789abcdefABCDEFx") != std::string::npos) return false;
    char* end = nullptr;
    *value = std::strtoull(text.c_str(), &end, 0);
    return end && *end == '\0';
  };
  unsigned long long a = 0, b = 0;
  if (number(ours, &a) && number(theirs, &b)) return a == b;
  auto folded = [](std::string text) {
    for (char& ch : text) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return text;
  };
  const bool caseOnly = (ours.front() == '{' || ours == "true" || ours == "false");
  return caseOnly && folded(ours) == folded(theirs);
}

// One record as evtxexport's text output gives it: "Event number : N", its strings as
// "String: i : value", and "Message string : text" where it renders one.
struct ExportedRecord {
  long long number = -1;
  std::vector<std::string> strings;
  std::optional<std::string> message;
};

std::vector<ExportedRecord> ParseEvtxexport(const std::string& out) {
  std::vector<ExportedRecord> records;
  std::size_t at = 0;
  for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = out.substr(at, end - at);
    const std::size_t colon = line.find("\t:");
    if (colon == std::string::npos) continue;
    const std::string value = line.size() > colon + 3 ? line.substr(colon + 3) : std::string();
    if (line.rfind("Event number", 0) == 0)
      records.push_back({std::stoll(value), {}, std::nullopt});
    else if (records.empty())
      continue;
    else if (line.rfind("String: ", 0) == 0)
      records.back().strings.push_back(value);
    else if (line.rfind("Message string", 0) == 0)
      records.back().message = value;
  }
  return records;
}

}  // namespace

TEST(Win10Server, LoadsWithoutWarnings) {
  const evtkit::win32::Machine machine(kServer);
  EXPECT_TRUE(machine.Warnings().empty()) << machine.Warnings().front();
  auto run = RunEvtkit("--machine '" + kServer + "' logs --format json");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::map<std::string, json> listed;
  std::size_t at = 0;
  for (std::size_t end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1) {
    const json log = json::parse(run.out.substr(at, end - at));
    listed[log.at("name")] = log;
  }
  const auto expected = ExpectedByLog();
  ASSERT_EQ(listed.size(), expected.size()) << run.out;
  for (const auto& [name, records] : expected) {
    ASSERT_TRUE(listed.count(name)) << name << " is not listed: " << run.out;
    const json& log = listed[name];
    EXPECT_EQ(log.at("channel"), name);
    EXPECT_EQ(log.at("format"), "evtx") << name;
    EXPECT_EQ(log.at("missing"), false) << name;
    EXPECT_EQ(log.at("file"), records.front().at("file")) << name;
    EXPECT_EQ(log.at("records"), records.size()) << name;
    EXPECT_EQ(log.at("oldest_record"), records.front().at("record")) << name;
    EXPECT_EQ(log.at("newest_record"), records.back().at("record")) << name;
    EXPECT_EQ(log.at("damaged"), false) << name;
  }
}

// Every log reads whole and cleanly; the classic road gives the classic sources' texts and,
// because the service control events' message numbers are their legacy identifiers, the
// service control manager's texts too.
TEST(Win10Server, ReadsEveryLogAndRendersTheClassicRoad) {
  for (const auto& [name, records] : ExpectedByLog()) {
    auto run = RunEvtkit("--machine '" + kServer + "' read '" + ReadName(name) + "'");
    ASSERT_EQ(run.exitCode, 0) << name << ": " << run.err;
    EXPECT_EQ(run.err, "") << name;
    std::size_t records_seen = 0;
    for (std::size_t at = 0; (at = run.out.find("\n#", at)) != std::string::npos; ++at) ++records_seen;
    EXPECT_EQ(records_seen + (run.out.rfind("#", 0) == 0 ? 1 : 0), records.size()) << run.out;
    for (const auto& record : records) {
      const std::string number = "#" + std::to_string(record.at("record").get<long long>()) + " ";
      EXPECT_NE(run.out.find(number), std::string::npos) << name << ": " << number;
      const bool classicRoad = record.at("road") == "legacy" || record.at("provider") == "Service Control Manager";
      if (classicRoad) {
        EXPECT_NE(run.out.find(record.at("en-US").get<std::string>()), std::string::npos)
            << name << " " << number << "\n" << run.out;
      }
    }
  }
  auto run = RunEvtkit("--machine '" + kServer + "' read System");
  EXPECT_NE(run.out.find("The Print Spooler service entered the running state."), std::string::npos) << run.out;
}

// libevtx's reader sees the same records with the same values. It writes hexadecimal values
// padded to their width ("0x00000000000003e7" where the record's XML has "0x3e7").
TEST(Win10Server, EvtxexportReadsTheSameRecordsAndValues) {
  if (!std::filesystem::exists("/usr/bin/evtxexport")) GTEST_SKIP() << "evtxexport is missing";
  for (const auto& [name, records] : ExpectedByLog()) {
    const std::string file = kServer + "/" + records.front().at("file").get<std::string>();
    int status = -1;
    const std::string out = Capture("/usr/bin/evtxexport '" + file + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << name << ": " << out;
    const std::vector<ExportedRecord> read = ParseEvtxexport(out);
    ASSERT_EQ(read.size(), records.size()) << name << ": " << out;
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(read[i].number, records[i].at("record").get<long long>()) << name;
      const auto values = records[i].at("values").get<std::vector<std::string>>();
      ASSERT_EQ(read[i].strings.size(), values.size()) << name << " #" << read[i].number;
      for (std::size_t v = 0; v < values.size(); ++v)
        EXPECT_TRUE(SameValue(values[v], read[i].strings[v]))
            << name << " #" << read[i].number << " value " << v + 1 << ": " << values[v] << " vs " << read[i].strings[v];
    }
  }
}

// evtxexport renders the messages it finds through the EventLog key's EventMessageFile, from the
// machine's hives (-r) and files (-p): wherever it renders one, evtkit renders the same text.
TEST(Win10Server, EvtxexportRendersTheSameTextWhereItRendersOne) {
  if (!std::filesystem::exists("/usr/bin/evtxexport")) GTEST_SKIP() << "evtxexport is missing";
  std::size_t compared = 0;
  for (const auto& [name, records] : ExpectedByLog()) {
    const std::string file = kServer + "/" + records.front().at("file").get<std::string>();
    int status = -1;
    const std::string out = Capture("/usr/bin/evtxexport -r '" + kServer + "/Windows/System32/config' -p '" + kServer +
                                        "' '" + file + "' 2>&1",
                                    &status);
    ASSERT_EQ(status, 0) << name << ": " << out;
    std::map<long long, std::string> theirs;  // record number -> the message evtxexport renders
    for (const auto& record : ParseEvtxexport(out))
      if (record.message) theirs[record.number] = *record.message;
    auto run = RunEvtkit("--machine '" + kServer + "' read '" + ReadName(name) + "' --format json");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const auto& line : JsonLines(run.out)) {
      const auto found = theirs.find(line.at("record_number").get<long long>());
      if (found == theirs.end()) continue;
      std::string ours = line.at("message").get<std::string>();
      while (!ours.empty() && (ours.back() == '\n' || ours.back() == '\r')) ours.pop_back();
      EXPECT_EQ(ours, found->second) << name << " #" << found->first;
      ++compared;
    }
  }
  // The service control events take the EventMessageFile road in both readers.
  EXPECT_GE(compared, 4u);
}

// python3-evtx reads the records' XML: the EventData names are the templates' and the values
// those of the listing. It writes pointer-sized values in decimal and booleans as "True".
TEST(Win10Server, PythonEvtxReadsTheSameEventData) {
  int status = -1;
  const std::string probe = Capture("/usr/bin/python3 -c 'import Evtx.Evtx' 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "python3-evtx is missing: " << probe;
  const std::string script =
      "import json, sys, xml.etree.ElementTree as ET\n"
      "import Evtx.Evtx as evtx\n"
      "ns = '{http://schemas.microsoft.com/win/2004/08/events/event}'\n"
      "out = []\n"
      "with evtx.Evtx(sys.argv[1]) as log:\n"
      "    for record in log.records():\n"
      "        root = ET.fromstring(record.xml())\n"
      "        data = root.find(ns + 'EventData')\n"
      "        items = [] if data is None else [[d.get('Name'), d.text or ''] for d in data.findall(ns + 'Data')]\n"
      "        out.append({'record': record.record_num(), 'data': items})\n"
      "print(json.dumps(out))\n";
  const std::string scriptFile = std::string(EVTKIT_BINARY_DIR) + "/tests/win10_event_data.py";
  std::ofstream(scriptFile) << script;
  for (const auto& [name, records] : ExpectedByLog()) {
    const std::string file = kServer + "/" + records.front().at("file").get<std::string>();
    const std::string out = Capture("/usr/bin/python3 '" + scriptFile + "' '" + file + "'", &status);
    ASSERT_EQ(status, 0) << name << ": " << out;
    const json read = json::parse(out);
    ASSERT_EQ(read.size(), records.size()) << name;
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(read[i].at("record"), records[i].at("record")) << name;
      const auto values = records[i].at("values").get<std::vector<std::string>>();
      const auto names = records[i].value("data_names", std::vector<std::string>{});
      ASSERT_EQ(read[i].at("data").size(), values.size()) << name << " #" << records[i].at("record");
      for (std::size_t v = 0; v < values.size(); ++v) {
        const json& item = read[i].at("data")[v];
        if (!names.empty()) {
          EXPECT_EQ(item[0], names[v]) << name << " #" << records[i].at("record");
        }
        EXPECT_TRUE(SameValue(values[v], item[1].get<std::string>()))
            << name << " #" << records[i].at("record") << " " << item[0] << ": " << values[v] << " vs " << item[1];
      }
    }
  }
}

// Each publisher's modules lie where its registry key says, laid out as on Windows 10: the
// compiled manifest in the resource file or, where that keeps none, in
// SystemResources\<name>.mun; each event the logs hold is defined there with the listing's
// message number; the texts of that number in en-US and de-DE are in the language file of
// the message file, else in the message file itself.
TEST(Win10Server, PublishersModulesHoldTheirManifestsAndTexts) {
  using evtkit::win32::PeImage;
  namespace wevt = evtkit::win32::wevt;
  const evtkit::win32::Machine machine(kServer);
  const std::string publishers = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WINEVT\\Publishers";
  auto fileOf = [&](const std::string& windowsPath) {
    auto path = machine.ResolveArtefactPath(machine.ExpandEnvironment(windowsPath));
    return path && std::filesystem::is_regular_file(*path) ? path : std::nullopt;
  };
  std::set<std::string> withMun;
  std::size_t checked = 0;
  for (const auto& guid : machine.SubkeyNames(publishers)) {
    const std::string key = publishers + "\\" + guid;
    const auto resourceFile = machine.QueryText(key, "ResourceFileName");
    const auto messageFile = machine.QueryText(key, "MessageFileName");
    ASSERT_TRUE(resourceFile && messageFile) << guid;
    const auto resourcePath = fileOf(*resourceFile);
    ASSERT_TRUE(resourcePath) << guid << ": " << *resourceFile;
    std::optional<wevt::Manifest> manifest = wevt::ReadModuleManifest(PeImage::FromFile(*resourcePath));
    if (!manifest) {
      const std::string name = std::filesystem::path(*resourcePath).filename().string();
      const auto mun = fileOf("%SystemRoot%\\SystemResources\\" + name + ".mun");
      ASSERT_TRUE(mun) << guid << ": neither " << *resourceFile << " nor its .mun holds a manifest";
      manifest = wevt::ReadModuleManifest(PeImage::FromFile(*mun));
      ASSERT_TRUE(manifest) << *mun;
      withMun.insert(name);
    }
    EXPECT_TRUE(manifest->warnings.empty()) << guid << ": " << manifest->warnings.front();
    const wevt::Provider* provider = nullptr;
    for (const auto& candidate : manifest->providers)
      if (wevt::GuidText(candidate.guid) == guid) provider = &candidate;
    ASSERT_TRUE(provider) << guid;

    const auto messagePath = fileOf(*messageFile);
    ASSERT_TRUE(messagePath) << *messageFile;
    const PeImage module = PeImage::FromFile(*messagePath);
    auto tableOf = [&](const char* culture, LANGID language) -> std::vector<std::uint8_t> {
      const auto mui = messagePath->parent_path() / culture / (messagePath->filename().string() + ".mui");
      std::error_code error;
      const PeImage file = std::filesystem::is_regular_file(mui, error) ? PeImage::FromFile(mui) : module;
      const auto table = file.FindResource(evtkit::win32::RT_MESSAGETABLE, 1, language);
      return table ? std::vector<std::uint8_t>(table->data.begin(), table->data.end()) : std::vector<std::uint8_t>{};
    };
    const auto english = tableOf("en-US", 0x0409);
    const auto german = tableOf("de-DE", 0x0407);
    for (const auto& record : Expected().at("records")) {
      if (record.at("provider_guid") != guid || record.at("road") != "manifest") continue;
      const wevt::EventDefinition* event = nullptr;
      for (const auto& candidate : provider->events)
        if (candidate.id == record.at("event_id") && candidate.version == record.at("version")) event = &candidate;
      ASSERT_TRUE(event) << record.dump();
      EXPECT_EQ(event->messageId, record.at("message_number")) << record.dump();
      for (const auto* table : {&english, &german})
        EXPECT_EQ(evtkit::win32::FindMessageTableEntry(*table, event->messageId).outcome,
                  evtkit::win32::MessageLookup::kFound)
            << guid << " message " << event->messageId;
      ++checked;
    }
  }
  EXPECT_EQ(withMun, (std::set<std::string>{"auditevt.dll"}));
  EXPECT_EQ(checked, 13u);  // every manifest record of the four logs
}

// The listing holds a text in both languages for every manifest record, and the classic
// sources' records an English one: the rendering tests have something to compare with.
TEST(Win10Server, ListsAnExpectedMessageForEveryRecord) {
  std::set<std::string> roads;
  for (const auto& record : Expected().at("records")) {
    roads.insert(record.at("road"));
    EXPECT_FALSE(record.at("en-US").get<std::string>().empty()) << record.dump();
    if (record.at("road") == "manifest") {
      EXPECT_FALSE(record.at("de-DE").get<std::string>().empty()) << record.dump();
      EXPECT_EQ(record.at("en-US").get<std::string>().find('%'), std::string::npos) << record.dump();
    }
  }
  EXPECT_EQ(roads, (std::set<std::string>{"legacy", "manifest"}));
}

namespace {

// The records of every log of the listing as `evtkit read --format json` prints them, by log and
// record number; `language` empty: the machine's own.
std::map<std::string, std::map<long long, json>> ReadAsJson(const std::string& language) {
  std::map<std::string, std::map<long long, json>> read;
  const std::string chosen = language.empty() ? std::string() : " --language " + language;
  for (const auto& [name, records] : ExpectedByLog()) {
    auto run = RunEvtkit("--machine '" + kServer + "'" + chosen + " read '" + ReadName(name) + "' --format json");
    EXPECT_EQ(run.exitCode, 0) << name << ": " << run.err;
    EXPECT_EQ(run.err, "") << name;
    std::size_t at = 0;
    for (std::size_t end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1) {
      json line = json::parse(run.out.substr(at, end - at));
      const long long number = line.at("record_number");
      read[name][number] = std::move(line);
    }
  }
  return read;
}

// The text a record's message must read: the listing's, which has no trailing line break.
std::string WithoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

// Every record renders the text its sources give, by the road the listing names: the manifest
// road for the manifest providers, the EventLog key's modules for the classic ones. German
// texts where the German language files hold them; the classic modules speak English only.
TEST(Win10Server, EveryRecordRendersItsListedTextInEnglishAndGerman) {
  for (const std::string language : {"", "de-DE"}) {
    SCOPED_TRACE(language.empty() ? "the machine's language" : language);
    const auto read = ReadAsJson(language);
    for (const auto& record : Expected().at("records")) {
      const std::string log = record.at("log");
      const long long number = record.at("record");
      SCOPED_TRACE(log + " #" + std::to_string(number));
      ASSERT_TRUE(read.count(log) && read.at(log).count(number));
      const json& line = read.at(log).at(number);
      const json& german = record.at("de-DE");
      const std::string expected =
          language == "de-DE" && !german.is_null() ? german.get<std::string>() : record.at("en-US").get<std::string>();
      EXPECT_EQ(WithoutLineEnd(line.at("message")), expected);
      EXPECT_EQ(line.at("message_found"), true);
      const json& source = line.at("message_source");
      ASSERT_TRUE(source.is_object()) << line;
      EXPECT_EQ(source.at("road"), record.at("road"));
      EXPECT_EQ(source.at("message_number"), record.at("message_number"));
      EXPECT_TRUE(source.at("module").is_string()) << source;
      const bool germanText = language == "de-DE" && !german.is_null();
      EXPECT_EQ(source.at("language"), germanText ? "de-DE" : "en-US") << source;
    }
  }
}

// Each road names its module: a manifest provider's message file, a classic source's
// EventMessageFile, both with the machine's environment put in.
TEST(Win10Server, MessageSourcesNameTheModuleOfEachRoad) {
  const auto read = ReadAsJson("");
  const struct {
    const char* log;
    long long record;
    const char* road;
    const char* module;
  } cases[] = {
      {"Security", 48211, "manifest", "C:\\Windows\\System32\\auditevt.dll"},
      {"System", 9304, "manifest", "C:\\Windows\\system32\\services.exe"},
      {"Microsoft-Windows-KestrelMon/Operational", 1, "manifest", "C:\\Windows\\KestrelMon.exe"},
      {"System", 9302, "legacy", "C:\\Windows\\System32\\netevent.dll"},
      {"Application", 2204, "legacy", "C:\\Program Files\\Lindenau\\Historian\\histmsg.dll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.log) + " #" + std::to_string(c.record));
    const json& source = read.at(c.log).at(c.record).at("message_source");
    EXPECT_EQ(source.at("road"), c.road);
    EXPECT_EQ(source.at("module"), c.module);
  }
}

// A record whose source a publisher of the machine bears is never given the system table's text
// for its event identifier, which is no system message number: rendered alone (GetTranslation),
// such a record whose legacy modules lack the identifier gets the fallback text, while a classic
// source's record with the same identifier gets the machine's system text.
TEST(Win10Server, NoRecordOfAManifestProviderGetsASystemTableText) {
  const auto read = ReadAsJson("");
  for (const auto& [log, records] : read)
    for (const auto& [number, line] : records)
      EXPECT_NE(line.at("message_source").at("road"), "system") << log << " #" << number;

  evtkit::win32::SetLocalMachineFolder(kServer);
  auto render = [](const char* source, DWORD eventId) {
    evtkit::testing::RecordSpec spec;
    spec.source = source;
    spec.eventId = eventId;
    auto bytes = evtkit::testing::BuildRecord(spec);
    CEvtStruct record(evtkit::testing::AsRecord(bytes));
    return std::string(record.GetTranslation());
  };
  const std::string systemText = render("NoSuchClassicSource", 2);
  const std::string publisherText = render("Sample-Windows-Security-Auditing", 2);
  const std::string serviceText = render("Service Control Manager", 2);
  evtkit::win32::UseNoLocalMachine();
  EXPECT_NE(systemText.find("file"), std::string::npos) << systemText;
  EXPECT_EQ(publisherText, "Sorry - cannot translate this");
  EXPECT_EQ(serviceText, "Sorry - cannot translate this");
}

// `save` reads through the same roads (CEvtSrc::ReadLog): the archive keeps each manifest
// event's text in the language chosen, and `load` gives it back without its source.
TEST(Win10Server, SaveKeepsTheManifestTextsInTheLanguageChosen) {
  const std::string archive = ::testing::TempDir() + "/win10-security.evtar";
  auto save = RunEvtkit("--machine '" + kServer + "' --language de-DE save Security '" + archive + "'");
  ASSERT_EQ(save.exitCode, 0) << save.err;
  auto load = RunEvtkit("load '" + archive + "' --format json");
  std::remove(archive.c_str());
  ASSERT_EQ(load.exitCode, 0) << load.err;
  std::map<long long, json> loaded;
  std::size_t at = 0;
  for (std::size_t end; (end = load.out.find('\n', at)) != std::string::npos; at = end + 1) {
    json line = json::parse(load.out.substr(at, end - at));
    const long long number = line.at("record_number");
    loaded[number] = std::move(line);
  }
  const auto expected = ExpectedByLog();
  for (const auto& record : expected.at("Security")) {
    const long long number = record.at("record");
    ASSERT_TRUE(loaded.count(number)) << number;
    EXPECT_EQ(loaded[number].at("message"), record.at("de-DE")) << number;
    EXPECT_TRUE(loaded[number].at("message_source").is_null()) << number;
  }
}
