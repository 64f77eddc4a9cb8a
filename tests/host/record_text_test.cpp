// What `evtkit read` shows of accounts it cannot name, records without a user, records whose
// message was not found, and control characters from the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "command_runner.h"
#include "json_lines.h"
#include "common/temp_folder.h"
#include "writers/evt_file_writer.h"

namespace fs = std::filesystem;
using evtkit::testing::RunEvtkit;

namespace {

// A SID of a domain account that no machine here can name: S-1-5-21-1-2-3-1001.
const std::vector<std::uint8_t> kDomainSid = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0,
                                              2, 0, 0, 0, 3, 0, 0, 0, 0xE9, 3, 0, 0};
const std::vector<std::uint8_t> kSystemSid = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};

class RecordText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = evtkit::test::CurrentTestFolder();
    fs::path config = folder_ / "WINNT" / "System32" / "config";
    fs::create_directories(config);
    // The machine has no message modules but its system message table: every record gets the
    // fallback text but one whose event identifier is a system error code.
    fs::copy_file(EVTKIT_TEST_SYSTEM_MODULE, config.parent_path() / "kernel32.dll");
    std::vector<evtkit::win32::DecodedLogRecord> records(4);
    records[0].recordNumber = 1;
    records[0].eventId = 0xC0001775;  // no module and no system message has it
    records[0].sourceName = u"Disk";
    records[0].computerName = u"WKS01";
    records[0].sid = kDomainSid;
    records[0].strings = {u"first", u"say \"hi\" C:\\temp", u"two\r\nlines\ttab"};
    records[1].recordNumber = 2;
    records[1].eventId = 0xC0001775;  // no module and no system message has it
    records[1].sourceName = u"EventLog";
    records[1].computerName = u"WKS01";
    records[2].recordNumber = 3;
    records[2].eventId = 0xC0001775;  // no module and no system message has it
    records[2].sourceName = u"Ev\x1b[31mil";
    records[2].computerName = u"WKS\x07\x7f\u20AC";  // the euro sign is 0x80 in 1252, a printable character
    records[2].sid = kSystemSid;
    records[2].strings = {u"bell\x07" u"esc\x1b[2J"};
    // The system's own message table renders event 193 ("%1 is not a program ..."): a
    // message found, with a control character of the log inside it.
    records[3].recordNumber = 4;
    records[3].eventId = 193;
    records[3].sourceName = u"Disk";
    records[3].computerName = u"WKS01";
    records[3].strings = {u"evil\x1b]0;title\x07"};
    evtkit::win32::WriteEvtFile(config / "SysEvent.Evt", evtkit::win32::BuildEvtFile(records));

    // A machine whose code page is ISO 8859-1, where the bytes 0x80-0x9F are the C1 controls.
    fs::path latinConfig = folder_ / "latin" / "WINNT" / "System32" / "config";
    fs::create_directories(latinConfig);
    std::FILE* system = std::fopen((latinConfig / "SYSTEM.reg").c_str(), "wb");
    std::fputs(
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\Select]\r\n"
        "\"Current\"=dword:00000001\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Control\\Nls\\CodePage]\r\n\"ACP\"=\"28591\"\r\n",
        system);
    std::fclose(system);
    std::vector<evtkit::win32::DecodedLogRecord> latin(1);
    latin[0].recordNumber = 7;
    latin[0].eventId = 0xC0001775;
    latin[0].sourceName = u"Disk";
    latin[0].computerName = u"WKS\u009b2J\u00e9";
    latin[0].strings = {u"next\u0085line"};
    evtkit::win32::WriteEvtFile(latinConfig / "SysEvent.Evt", evtkit::win32::BuildEvtFile(latin));
  }
  static std::string Machine() { return "--machine '" + folder_.string() + "' "; }
  static std::string LatinMachine() { return "--machine '" + (folder_ / "latin").string() + "' "; }
  static fs::path folder_;
};
fs::path RecordText::folder_;

// The lines of the text output that belong to the record of that number.
std::vector<std::string> RecordLines(const std::string& out, unsigned number) {
  std::vector<std::string> lines;
  std::istringstream stream(out);
  std::string line;
  bool inside = false;
  while (std::getline(stream, line)) {
    if (line.rfind("#", 0) == 0) inside = line.rfind("#" + std::to_string(number) + " ", 0) == 0;
    if (inside) lines.push_back(line);
  }
  return lines;
}

}  // namespace

TEST_F(RecordText, UsersAreNamedOrShownByTheirSidOrAsADash) {
  auto result = RunEvtkit(Machine() + "read System");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out.find("N/A"), std::string::npos) << result.out;
  const struct {
    unsigned record;
    const char* user;
  } cases[] = {{1, "  user S-1-5-21-1-2-3-1001  "}, {2, "  user -  "}, {3, "  user SYSTEM  "}};
  for (const auto& c : cases) {
    auto lines = RecordLines(result.out, c.record);
    ASSERT_FALSE(lines.empty()) << c.record << "\n" << result.out;
    EXPECT_NE(lines[0].find(c.user), std::string::npos) << lines[0];
  }
}

TEST_F(RecordText, StringsFollowTheFallbackText) {
  auto result = RunEvtkit(Machine() + "read System");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto first = RecordLines(result.out, 1);
  ASSERT_EQ(first.size(), 3u) << result.out;
  EXPECT_EQ(first[1], "    Sorry - cannot translate this");
  EXPECT_EQ(first[2], R"(    strings: "first", "say \"hi\" C:\\temp", "two\r\nlines\ttab")");
  // A record without strings has no strings line.
  EXPECT_EQ(RecordLines(result.out, 2).size(), 2u) << result.out;
}

TEST_F(RecordText, ControlCharactersAreEscaped) {
  auto result = RunEvtkit(Machine() + "read System");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  for (char control : {'\x1b', '\x07', '\x7f'}) EXPECT_EQ(result.out.find(control), std::string::npos) << int(control);
  auto third = RecordLines(result.out, 3);
  ASSERT_EQ(third.size(), 3u) << result.out;
  EXPECT_NE(third[0].find(R"(  Ev\x1b[31mil  )"), std::string::npos) << third[0];
  EXPECT_NE(third[0].find("  computer WKS\\x07\\x7f\u20AC"), std::string::npos) << third[0];
  EXPECT_EQ(third[2], R"(    strings: "bell\x07esc\x1b[2J")");
  auto fourth = RecordLines(result.out, 4);
  ASSERT_EQ(fourth.size(), 2u) << result.out;  // a message found: no strings line
  EXPECT_EQ(fourth[1].rfind(R"(    evil\x1b]0;title\x07 is not a program)", 0), 0u) << fourth[1];
}

TEST_F(RecordText, JsonTellsWhetherTheMessageWasFoundAndWhoTheUserIs) {
  for (const char* format : {"json", "csv"}) {
    SCOPED_TRACE(format);
    auto result = RunEvtkit(Machine() + "read System --format " + format);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    if (std::string(format) == "csv") {
      std::istringstream stream(result.out);
      std::string header, row;
      std::getline(stream, header);
      std::getline(stream, row);
      EXPECT_NE(header.find(",message,message_found\r"), std::string::npos) << header;
      EXPECT_NE(row.find(",,S-1-5-21-1-2-3-1001,"), std::string::npos) << row;  // no name, the SID
      EXPECT_NE(row.find(",Sorry - cannot translate this,false\r"), std::string::npos) << row;
      continue;
    }
    const auto lines = evtkit::testing::JsonLines(result.out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0]["user"].is_null());
    EXPECT_EQ(lines[0]["sid"], "S-1-5-21-1-2-3-1001");
    EXPECT_TRUE(lines[1]["user"].is_null());
    EXPECT_TRUE(lines[1]["sid"].is_null());
    EXPECT_EQ(lines[2]["user"], "SYSTEM");
    EXPECT_EQ(lines[2]["computer"], "WKS\x07\x7f\u20AC");  // JSON keeps the text, escaped by its own rules
    // Written escaped, DEL too, so that the line never carries a control character raw.
    std::string raw = result.out.substr(result.out.rfind("{\"record_number\":3,"));
    EXPECT_NE(raw.find(R"("computer":"WKS\u0007\u007f€")"), std::string::npos) << raw;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[i]["message_found"], false) << i;
    EXPECT_EQ(lines[3]["message_found"], true);
  }
}

TEST_F(RecordText, MessagesFoundOnTheSampleMachineSaySo) {
  auto result = RunEvtkit("--machine '" + std::string(EVTKIT_SAMPLE_MACHINE_DIR) + "' read System --format json");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::istringstream stream(result.out);
  std::string line;
  std::size_t found = 0, total = 0;
  while (std::getline(stream, line)) {
    auto record = nlohmann::json::parse(line);
    ++total;
    ASSERT_TRUE(record["message_found"].is_boolean());
    EXPECT_EQ(record["message_found"], record["message"] != "Sorry - cannot translate this") << line;
    if (record["message_found"] == true) ++found;
  }
  EXPECT_GT(found, 0u);
  EXPECT_GT(total, 0u);
}

TEST_F(RecordText, C1ControlsOfTheCodePageAreEscaped) {
  auto text = RunEvtkit(LatinMachine() + "read System");
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out.find("\u009b"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("\u0085"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  computer WKS\\x9b2J\u00e9\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(R"(    strings: "next\x85line")"), std::string::npos) << text.out;
  auto json = RunEvtkit(LatinMachine() + "read System --format json");
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_NE(json.out.find(R"("computer":"WKS\u009b2Jé")"), std::string::npos) << json.out;
  EXPECT_EQ(nlohmann::json::parse(json.out)["strings"][0], "next\u0085line");
}

// csv escapes as text does: the controls of the log, and the C1 controls that the code page
// gives, are shown as \xHH; JSON keeps its own lossless escapes.
TEST_F(RecordText, CsvShowsControlCharactersEscaped) {
  const struct {
    std::string machine;
    std::vector<std::string> raw, shown;
  } cases[] = {
      {Machine(), {"\x1b", "\x07", "\x7f"}, {R"(Ev\x1b[31mil)", R"(WKS\x07\x7f€)", R"(bell\u0007esc\u001b[2J)"}},
      {LatinMachine(), {"\u009b", "\u0085"}, {R"(WKS\x9b2Jé)", R"(next\x85line)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    auto csv = RunEvtkit(c.machine + "read System --format csv");
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    for (const auto& control : c.raw) EXPECT_EQ(csv.out.find(control), std::string::npos) << csv.out;
    for (const auto& text : c.shown) EXPECT_NE(csv.out.find(text), std::string::npos) << text << "\n" << csv.out;
  }
}

// A warning quotes what the machine holds (here its code page value): the controls in it are
// shown escaped, never passed to the terminal.
TEST_F(RecordText, WarningsShowControlCharactersEscaped) {
  const fs::path machine = folder_ / "hostile";
  fs::create_directories(machine / "WINNT" / "System32" / "config");
  std::FILE* system = std::fopen((machine / "WINNT" / "System32" / "config" / "SYSTEM.reg").c_str(), "wb");
  std::fputs(
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\Select]\r\n"
      "\"Current\"=dword:00000001\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Control\\Nls\\CodePage]\r\n"
      "\"ACP\"=\"12\x1b]52;c;aGk=\x07\x7f\xc2\x9b" "5\"\r\n",
      system);
  std::fclose(system);
  auto result = RunEvtkit("--machine '" + machine.string() + "' read System");
  const std::string err = result.err;
  for (const char* control : {"\x1b", "\x07", "\x7f", "\xc2\x9b"}) EXPECT_EQ(err.find(control), std::string::npos) << err;
  EXPECT_NE(err.find(R"(code page "12\x1b]52;c;aGk=\x07\x7f\x9b5" is not known here)"), std::string::npos) << err;
}

// The characters that code page 1252 keeps in its holes (U+0081, U+008D, U+008F, U+0090,
// U+009D) survive the record's single-byte form: JSON has them, text shows them escaped.
TEST_F(RecordText, TheHolesOfTheCodePageKeepTheirCharacters) {
  const fs::path config = folder_ / "holes" / "WINNT" / "System32" / "config";
  fs::create_directories(config);
  std::vector<evtkit::win32::DecodedLogRecord> records(1);
  records[0].recordNumber = 1;
  records[0].eventId = 0xC0001775;
  records[0].sourceName = u"Disk";
  records[0].computerName = u"WKS01";
  records[0].strings = {u"a\u0081b\u008d\u008f\u0090\u009dc"};
  evtkit::win32::WriteEvtFile(config / "SysEvent.Evt", evtkit::win32::BuildEvtFile(records));
  const std::string machine = "--machine '" + (folder_ / "holes").string() + "' ";
  auto json = RunEvtkit(machine + "read System --format json");
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out)["strings"][0], "a\u0081b\u008d\u008f\u0090\u009dc");
  auto text = RunEvtkit(machine + "read System");
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find(R"(    strings: "a\x81b\x8d\x8f\x90\x9dc")"), std::string::npos) << text.out;
  EXPECT_EQ(text.err.find("U+FFFD"), std::string::npos) << text.err;
}
