// `evtkit functions` and `evtkit translate`, run as a user runs them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "writers/evt_file_writer.h"

namespace fs = std::filesystem;
using evtkit::win32::DecodedLogRecord;

namespace {

// Runs the built evtkit program through the shell and checks its exit status and the text it
// prints for the two commands. Evtkit() starts the program in the build directory; tests that need
// a different set of rule modules copy the program into a folder of their own and call RunCommand
// directly. The TranslateCommand tests share one machine folder, written once before the first of
// them and passed with --machine. Lines() cuts the output up, so that each line of JSON output can
// be parsed as one record. A status of -1 means the command could not be started or did not exit
// normally.
struct ProgramRun {
  int status = -1;
  std::string out;
};

// Runs a command line; its standard output (and standard error, when joined) as text.
ProgramRun RunCommand(const std::string& command) {
  ProgramRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer;
  // Reads until fread returns 0, so the command has closed its output before pclose waits for it.
  // Appending exactly n bytes handles a short last block and zero bytes in the output.
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) run.out.append(buffer.data(), n);
  int status = pclose(pipe);
  // pclose returns a wait status, not the exit code: on Linux a program that exits with 1 gives
  // 256 here, which WEXITSTATUS turns back into 1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The program with the arguments; standard error is left out.
ProgramRun Evtkit(const std::string& arguments) {
  return RunCommand(std::string(EVTKIT_PROGRAM_DIR) + "/evtkit " + arguments + " 2>/dev/null");
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  // A final newline adds no empty line: "a\nb\n" and "a\nb" both give two lines, and empty text
  // gives none. An empty line in the middle is kept.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(FunctionsCommand, ListsEachFunctionWithItsModuleFile) {
  ProgramRun run = Evtkit("functions");
  ASSERT_EQ(run.status, 0) << run.out;
  std::vector<std::string> lines = Lines(run.out);
  const std::string programDir = EVTKIT_PROGRAM_DIR;
  // The tab is part of the match, so a function whose name merely begins with the wanted one is
  // not taken for it.
  auto lineOf = [&](const std::string& name) -> std::string {
    for (const auto& line : lines)
      if (line.rfind(name + "\t", 0) == 0) return line;
    return {};
  };
  for (const char* name : {"TranslateHeader", "TranslateHexDump", "TranslateStrings", "TranslateFull"})
    EXPECT_EQ(fs::path(lineOf(name).substr(std::string(name).size() + 1)).filename(), "RULGENERIC.DLL") << name;
  // 23 skips the 22 characters of TranslateSecurityLogon and the tab after it, leaving the path.
  EXPECT_EQ(fs::path(lineOf("TranslateSecurityLogon").substr(23)).filename(), "RULSECURITY.DLL");
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
}

TEST(FunctionsCommand, WarnsOfModulesThatSuppliedNothing) {
  const evtkit::test::TempFolder temp;
  const fs::path& program = temp.Path();
  // The program looks for rule modules in its own directory, so a copy in an otherwise empty
  // folder sees just the modules the test puts beside it.
  fs::copy_file(fs::path(EVTKIT_PROGRAM_DIR) / "evtkit", program / "evtkit");
  fs::copy_file(fs::path(EVTKIT_PROGRAM_DIR) / "RULGENERIC.DLL", program / "RULGENERIC.DLL");
  std::ofstream(program / "RULBROKEN.DLL") << "not a library\n";
  // Warnings go to standard error, which has to be joined here because Evtkit() would drop it.
  ProgramRun run = RunCommand((program / "evtkit").string() + " functions 2>&1");
  // A broken extra module costs a warning but not the exit status; the functions of the good
  // module are still listed.
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("TranslateHeader\t" + (program / "RULGENERIC.DLL").string() + "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("evtkit: warning: RULBROKEN.DLL supplied no function: it cannot be loaded: "), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("RULGENERIC.DLL supplied"), std::string::npos) << run.out;
}

// A rule module that is a symbolic link to a library elsewhere (installed there, linked in) is
// loaded, and the list names the file that the link leads to.
TEST(FunctionsCommand, AModuleThatIsALinkIsLoadedAndItsTargetNamed) {
  const evtkit::test::TempFolder temp;
  const fs::path program = temp.Path() / "program", elsewhere = temp.Path() / "elsewhere";
  fs::create_directories(program);
  fs::create_directories(elsewhere);
  fs::copy_file(fs::path(EVTKIT_PROGRAM_DIR) / "evtkit", program / "evtkit");
  fs::copy_file(fs::path(EVTKIT_PROGRAM_DIR) / "RULGENERIC.DLL", elsewhere / "generic-rules.so");
  fs::create_symlink(elsewhere / "generic-rules.so", program / "RULGENERIC.DLL");
  ProgramRun run = RunCommand((program / "evtkit").string() + " functions 2>&1");
  EXPECT_EQ(run.status, 0) << run.out;
  // The link's own path stands left of the arrow and the resolved target right of it. The expected
  // target goes through canonical because the temporary folder's path may itself contain links.
  EXPECT_NE(run.out.find("TranslateHeader\t" + (program / "RULGENERIC.DLL").string() + " -> " +
                         fs::canonical(elsewhere / "generic-rules.so").string() + "\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("warning"), std::string::npos) << run.out;
}

// The record number also sets the time, so records are one second apart: record 1 gets 1300000001,
// which is the 2011-03-13T07:06:41Z expected by the tests below.
DecodedLogRecord SecurityRecord(DWORD number, DWORD eventId, WORD type, std::vector<std::u16string> strings) {
  DecodedLogRecord record;
  record.recordNumber = number;
  record.timeGenerated = 1300000000 + number;
  record.timeWritten = 1300000000 + number;
  record.eventId = eventId;
  record.eventType = type;
  record.eventCategory = 12544;
  record.sourceName = u"Microsoft-Windows-Security-Auditing";
  record.computerName = u"WIN-03DLIIOFRRA";
  record.strings = std::move(strings);
  return record;
}

// A machine whose Security log holds a logon, a failed logon and the logon's logoff.
class TranslateCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = evtkit::test::CurrentTestFolder();
    fs::path config = folder_ / "WINDOWS" / "system32" / "config";
    fs::create_directories(config);
    // The strings are positional, so their order matters. The eighth string of record 1 and the
    // fourth of record 3 are the same logon id, 0x00000000000e00b6, which is what lets the logon
    // and its logoff share a match key.
    std::vector<DecodedLogRecord> records = {
        SecurityRecord(1, 4624, EVENTLOG_AUDIT_SUCCESS,
                       {u"S-1-5-18", u"WIN-03DLIIOFRRA$", u"WORKGROUP", u"0x3e7", u"S-1-5-21-1-2-3-1000", u"fsir",
                        u"WIN-03DLIIOFRRA", u"0x00000000000e00b6", u"2", u"User32 ", u"Negotiate", u"WIN-03DLIIOFRRA",
                        u"{00000000-0000-0000-0000-000000000000}", u"-", u"-", u"0", u"0x194",
                        u"C:\\Windows\\System32\\winlogon.exe", u"127.0.0.1", u"0"}),
        SecurityRecord(2, 4625, EVENTLOG_AUDIT_FAILURE,
                       {u"S-1-5-18", u"WIN-03DLIIOFRRA$", u"WORKGROUP", u"0x3e7", u"S-1-0-0", u"Administrator",
                        u"WIN-03DLIIOFRRA", u"0xc000006d", u"%%2313", u"0xc0000064", u"3", u"NtLmSsp ", u"NTLM",
                        u"KALI", u"-", u"-", u"0", u"0x0", u"-", u"203.0.113.7", u"51515"}),
        SecurityRecord(3, 4634, EVENTLOG_AUDIT_SUCCESS,
                       {u"S-1-5-21-1-2-3-1000", u"fsir", u"WIN-03DLIIOFRRA", u"0x00000000000e00b6", u"2"}),
    };
    evtkit::win32::WriteEvtFile(config / "SecEvent.Evt", evtkit::win32::BuildEvtFile(records));
  }

  // Ends in a blank so that the command can be appended directly. The folder goes into a shell
  // command unquoted, so its path must hold no blanks.
  static std::string Machine() { return "--machine " + folder_.string() + " "; }
  static inline fs::path folder_;
};

TEST_F(TranslateCommand, JsonLinesCarryTypedFieldsKeysAndDecorClasses) {
  ProgramRun run = Evtkit(Machine() + "translate Security --function TranslateSecurityLogon --format json");
  ASSERT_EQ(run.status, 0) << run.out;
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  std::vector<nlohmann::json> records;
  for (const auto& line : lines) records.push_back(nlohmann::json::parse(line));

  EXPECT_EQ(records[0]["record_number"], 1);
  EXPECT_EQ(records[0]["decor_class"], "LOGON_SUCCESS");
  EXPECT_EQ(records[1]["decor_class"], "LOGON_FAILURE");
  EXPECT_EQ(records[2]["decor_class"], "LOGOFF");
  EXPECT_EQ(records[0]["match_keys"][0], "LOGON:WIN-03DLIIOFRRA:0x00000000000e00b6");
  EXPECT_EQ(records[2]["match_keys"][0], records[0]["match_keys"][0]);

  // A missing name gives a JSON null. Indexing that yields null again, so the expectation on it
  // fails without ending the test.
  auto field = [](const nlohmann::json& list, const std::string& name) {
    for (const auto& f : list)
      if (f["name"] == name) return f;
    return nlohmann::json();
  };
  const nlohmann::json& fields = records[0]["fields"];
  nlohmann::json number = field(fields, "RecordNumber");
  EXPECT_EQ(number["type"], "integer");
  EXPECT_EQ(number["value"], 1);
  EXPECT_EQ(number["size"], 4);
  EXPECT_EQ(field(fields, "TimeGenerated")["type"], "time");
  EXPECT_EQ(field(fields, "TimeGenerated")["value"], "2011-03-13T07:06:41Z");
  nlohmann::json user = field(fields, "TargetUser");
  EXPECT_EQ(user["type"], "string");
  EXPECT_EQ(user["value"], "fsir");
  EXPECT_EQ(user["id"], 205);
  EXPECT_EQ(user["format"], 4);
  EXPECT_EQ(user["flags"], 0);
  EXPECT_EQ(user["trans"], "fsir");
  EXPECT_EQ(user["trans2"], "");
  // The logon type is stored as the number 2 in the record; its name is derived, and so it stands
  // among the analysis fields and not among the record's own.
  EXPECT_EQ(field(records[0]["analysis_fields"], "LogonTypeName")["value"], "Interactive");
  nlohmann::json status = field(records[1]["fields"], "Status");
  EXPECT_EQ(status["value"], 3221225581LL);  // 0xC000006D, unsigned 32 bits widened
  // The reason comes from the more exact code in record 2, 0xc0000064 (no such user), while Status
  // holds 0xc000006d, a general logon failure.
  EXPECT_EQ(field(records[1]["analysis_fields"], "FailureReasonText")["value"], "User name does not exist");
}

TEST_F(TranslateCommand, TextShowsEachRecordsFields) {
  ProgramRun run = Evtkit(Machine() + "translate Security");
  ASSERT_EQ(run.status, 0) << run.out;
  // Without --function the default translation runs, so the class in brackets tells just the event
  // type, not LOGON_SUCCESS as TranslateSecurityLogon gives for the same record.
  EXPECT_NE(run.out.find("Record 1 [AUDIT_SUCCESS]\n  RecordNumber: 1\n"), std::string::npos) << run.out;
  // 0x1210 is 4624. The event id is split into its standard parts: severity in the top two bits,
  // then the customer bit, the facility, and the code in the low 16 bits. With the upper bits
  // zero, only the code is left.
  EXPECT_NE(run.out.find("  EventId: 0x00001210 (Severity Success, Customer 0, Facility 0, Code 4624)\n"),
            std::string::npos)
      << run.out;
}

TEST_F(TranslateCommand, ATimeFieldKeepsItsTextAndIsFollowedByItsTime) {
  // 2011-03-13T07:06:41Z, the first record's time, half an hour off the hour in India.
  ProgramRun json = Evtkit("--tz Asia/Kolkata " + Machine() + "translate Security --format json");
  ASSERT_EQ(json.status, 0) << json.out;
  const nlohmann::json first = nlohmann::json::parse(Lines(json.out).front());
  nlohmann::json time;
  for (const auto& f : first["fields"])
    if (f["name"] == "TimeGenerated") time = f;
  ASSERT_TRUE(time.is_object()) << json.out;
  // The zone leaves "value" in UTC and changes "time" alone: 07:06:41 plus 5:30 is 12:36:41.
  EXPECT_EQ(time["value"], "2011-03-13T07:06:41Z");
  EXPECT_EQ(time["time"], "2011-03-13T12:36:41+05:30");
  EXPECT_FALSE(time["text"].get<std::string>().empty());
  EXPECT_EQ(time["text"], time["trans"]);

  ProgramRun text = Evtkit("--tz Asia/Kolkata " + Machine() + "translate Security");
  ASSERT_EQ(text.status, 0) << text.out;
  // The field's own text is taken from the JSON run, so this test does not depend on how that text
  // is laid out, only on both formats showing the same.
  const std::string line = "  TimeGenerated: " + time["text"].get<std::string>() + " [2011-03-13T12:36:41+05:30]\n";
  EXPECT_NE(text.out.find(line), std::string::npos) << text.out;
  ProgramRun utc = Evtkit(Machine() + "translate Security");
  EXPECT_NE(utc.out.find(" [2011-03-13T07:06:41Z]\n"), std::string::npos) << utc.out;
}

TEST_F(TranslateCommand, TheHexDumpIsAFunctionOfItsOwn) {
  ProgramRun run = Evtkit(Machine() + "translate Security --function TranslateHexDump --format json");
  ASSERT_EQ(run.status, 0) << run.out;
  nlohmann::json first = nlohmann::json::parse(Lines(run.out).front());
  // A function named with --function runs in place of the default one, so the header's fields are
  // absent, DataLength comes first and the class is not the event type's.
  EXPECT_EQ(first["fields"][0]["name"], "DataLength");
  EXPECT_EQ(first["decor_class"], "UNKNOWN");
}

TEST_F(TranslateCommand, ALookupFailurePrintsItsTextAndFails) {
  // A program directory with no rule module at all (the program finds its library by its
  // build path).
  fs::path program = folder_ / "program";
  fs::create_directories(program);
  fs::copy_file(fs::path(EVTKIT_PROGRAM_DIR) / "evtkit", program / "evtkit");
  ProgramRun translate = RunCommand((program / "evtkit").string() + " " + Machine() + "translate Security 2>&1");
  EXPECT_EQ(translate.status, 1) << translate.out;
  // The default function is looked up while a record is being translated, so the message names
  // record 1.
  EXPECT_NE(translate.out.find("evtkit: record 1: Translate: Could not locate the default function TranslateHeader"),
            std::string::npos)
      << translate.out;
  ProgramRun named = RunCommand((program / "evtkit").string() + " " + Machine() + "translate Security --function X 2>&1");
  EXPECT_EQ(named.status, 1) << named.out;
  // A function asked for by name is checked before any record is translated: the message has no
  // record number, and comparing the whole output proves that nothing else was printed.
  EXPECT_EQ(named.out, "evtkit: translate: no rule module supplies the function \"X\" (see `evtkit functions`)\n");
  ProgramRun functions = RunCommand((program / "evtkit").string() + " functions 2>&1");
  // RULGENERIC.DLL is required: without it the listing itself fails, whereas a broken module
  // beside it only brings a warning.
  EXPECT_EQ(functions.status, 1) << functions.out;
  EXPECT_NE(functions.out.find("holds no loadable RULGENERIC.DLL"), std::string::npos) << functions.out;
}

TEST_F(TranslateCommand, JsonValuesFollowTheFieldKind) {
  fs::path program = folder_ / "kinds";
  fs::create_directories(program);
  fs::copy_file(fs::path(EVTKIT_PROGRAM_DIR) / "evtkit", program / "evtkit");
  // The test module takes the name of the required module, so the program loads it as its generic
  // rules and finds AllKinds there.
  fs::copy_file(fs::path(TEST_RULE_MODULE_DIR) / "generic.so", program / "RULGENERIC.DLL");
  ProgramRun run = RunCommand((program / "evtkit").string() + " " + Machine() +
                              "translate Security --function AllKinds --format json 2>/dev/null");
  ASSERT_EQ(run.status, 0) << run.out;
  nlohmann::json first = nlohmann::json::parse(Lines(run.out).front());
  EXPECT_EQ(first["decor_class"], "KINDS");
  EXPECT_EQ(first["match_keys"], nlohmann::json::array({"key"}));
  const nlohmann::json& fields = first["fields"];
  // Stops the test on a different count, since the loop and the checks after it index up to
  // fields[6].
  ASSERT_EQ(fields.size(), 7u);
  struct Expected {
    const char* type;
    nlohmann::json value;
    int size;
  };
  // The rows are in the order of the fields, whose ids run from 1 to 7. Several hold all one bits,
  // to show how width and sign decide the value: 64 bits give 18446744073709551615, 16 bits give
  // 65535, and as a time -1 is one second before 1970.
  const Expected expected[] = {
      {"uint64", "18446744073709551615", 8},   // a string: JSON numbers lose precision above 2^53
      {"integer", -1, 4},                      // the signed constructor sign-extends
      {"integer", 4294967295LL, 4},            // the unsigned one zero-extends
      {"integer", 65535, 2},
      {"string", "caf\u00e9", 5},              // the ANSI text as UTF-8
      {"time", "1969-12-31T23:59:59Z", 4},
      {"notset", nullptr, 0},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(fields[i]["type"], expected[i].type) << i;
    EXPECT_EQ(fields[i]["value"], expected[i].value) << i;
    EXPECT_EQ(fields[i]["size"], expected[i].size) << i;
    EXPECT_EQ(fields[i]["id"], static_cast<int>(i + 1)) << i;
  }
  EXPECT_EQ(fields[1]["trans"], "-1");
  // Fields 1 and 2 have the same translation text although their values are -1 and 4294967295;
  // only "value" shows how the field was constructed.
  EXPECT_EQ(fields[2]["trans"], "-1");
  EXPECT_EQ(fields[3]["format"], 0);
  EXPECT_EQ(fields[4]["trans2"], "second text");
  // The top bit is set, so the flags must be written as an unsigned number, 2147483649, and not as
  // a negative one.
  EXPECT_EQ(fields[6]["flags"], 0x80000001u);
  EXPECT_EQ(fields[6]["name"], "notset");
  // This is 1000000000 seconds after the start of 1970, and shows that analysis fields are written
  // by the same rules for times.
  EXPECT_EQ(first["analysis_fields"][0]["value"], "2001-09-09T01:46:40Z");
}

}  // namespace
