// evtkit save and evtkit load through the built program, on a machine folder of the test's own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "host/command_runner.h"
#include "host/json_lines.h"
#include "sources/source_archive_file.h"
#include "writers/evt_file_writer.h"

namespace fs = std::filesystem;
using evtkit::testing::JsonLines;
using evtkit::win32::DecodedLogRecord;

namespace {

std::string ReadAll(const fs::path& path) { return evtkit::testing::ReadWholeFile(path.string()); }

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class SaveLoadCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = evtkit::test::CurrentTestFolder();
    fs::path config = folder_ / "machine" / "WINDOWS" / "system32" / "config";
    fs::create_directories(config);
    fs::create_directories(folder_ / "elsewhere");
    std::vector<DecodedLogRecord> records;
    for (DWORD n = 1; n <= 12; ++n) {
      DecodedLogRecord record;
      record.recordNumber = n;
      record.timeGenerated = 1100000000 + n * 60;
      record.timeWritten = record.timeGenerated + 1;
      record.eventId = n % 3 ? 7036 : 0xC0000000u | 7000;
      record.eventType = n % 3 ? EVENTLOG_INFORMATION_TYPE : EVENTLOG_ERROR_TYPE;
      record.sourceName = u"Service Control Manager";
      record.computerName = u"WKS01";
      if (n % 2) record.sid = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
      record.strings = {u"Telnet", n % 2 ? u"running" : u"stopped"};
      record.data.assign(n, static_cast<std::uint8_t>(n));
      records.push_back(record);
    }
    evtkit::win32::WriteEvtFile(config / "SysEvent.Evt", evtkit::win32::BuildEvtFile(records));
  }

  static evtkit::testing::CommandResult Evtkit(const std::string& arguments) {
    return evtkit::testing::RunEvtkit(arguments);
  }
  std::string Machine() const { return "--machine " + Quote((folder_ / "machine").string()); }
  std::string Elsewhere() const { return "--machine " + Quote((folder_ / "elsewhere").string()); }
  std::string Archive() const { return (folder_ / "system.evtar").string(); }

  fs::path folder_;
};

// The json lines without message_source, which `read` gives and `load` gives as null: the
// archive keeps the text, not where it came from. Other formats as they are.
std::string WithoutMessageSource(const std::string& out, const std::string& format) {
  if (format != "json") return out;
  std::string lines;
  for (auto line : JsonLines(out)) {
    EXPECT_TRUE(line.contains("message_source"));
    line.erase("message_source");
    lines += line.dump() + "\n";
  }
  return lines;
}

TEST_F(SaveLoadCommand, RoundTripPrintsWhatReadPrints) {
  auto save = Evtkit(Machine() + " save System " + Quote(Archive()));
  ASSERT_EQ(save.exitCode, 0) << save.err;
  // The archive begins with the source's class record.
  std::string bytes = ReadAll(Archive());
  ASSERT_GE(bytes.size(), 13u);
  EXPECT_EQ(bytes.substr(0, 13), std::string("\xFF\xFF\x01\x00\x07\x00" "CEvtSrc", 13));
  for (const char* format : {"text", "json", "csv"}) {
    auto read = Evtkit(Machine() + " read System --format " + format);
    ASSERT_EQ(read.exitCode, 0) << read.err;
    // Loaded on another machine, without the log: the stored texts come back.
    auto load = Evtkit(Elsewhere() + " load " + Quote(Archive()) + " --format " + format);
    ASSERT_EQ(load.exitCode, 0) << load.err;
    EXPECT_EQ(WithoutMessageSource(load.out, format), WithoutMessageSource(read.out, format)) << format;
    EXPECT_FALSE(load.out.empty());
  }
}

TEST_F(SaveLoadCommand, SampleMachineKeepsItsMessageTextsOnAMachineWithoutModules) {
  const std::string sample = "--machine " + Quote(EVTKIT_SAMPLE_MACHINE_DIR);
  for (const char* log : {"System", "Application", "Security"}) {
    SCOPED_TRACE(log);
    ASSERT_EQ(Evtkit(sample + " save " + log + " " + Quote(Archive())).exitCode, 0);
    auto read = Evtkit(sample + " read " + log + " --format json");
    ASSERT_EQ(read.exitCode, 0) << read.err;
    // On the machine that wrote it, the archive prints exactly what the log does.
    auto sameMachine = Evtkit(sample + " load " + Quote(Archive()) + " --format json");
    EXPECT_EQ(WithoutMessageSource(sameMachine.out, "json"), WithoutMessageSource(read.out, "json"));
    // Elsewhere, without the message modules and accounts: the stored message texts, and the
    // account names derived again there.
    auto elsewhere = Evtkit(Elsewhere() + " load " + Quote(Archive()) + " --format json");
    ASSERT_EQ(elsewhere.exitCode, 0) << elsewhere.err;
    auto expected = JsonLines(read.out), loaded = JsonLines(elsewhere.out);
    ASSERT_EQ(loaded.size(), expected.size());
    ASSERT_FALSE(loaded.empty());
    for (std::size_t i = 0; i < loaded.size(); ++i) {
      EXPECT_FALSE(loaded[i]["message"].get<std::string>().empty());
      expected[i].erase("user");
      loaded[i].erase("user");
      expected[i].erase("message_source");
      EXPECT_TRUE(loaded[i]["message_source"].is_null()) << i;
      loaded[i].erase("message_source");
      EXPECT_EQ(loaded[i], expected[i]) << i;
    }
  }
}

TEST_F(SaveLoadCommand, FailedSaveKeepsTheEarlierArchive) {
  ASSERT_EQ(Evtkit(Machine() + " save System " + Quote(Archive())).exitCode, 0);
  std::string before = ReadAll(Archive());
  auto failed = Evtkit(Machine() + " save --server NOSUCHSERVER System " + Quote(Archive()));
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(ReadAll(Archive()), before);
  auto unwritable = Evtkit(Machine() + " save System " + Quote((folder_ / "missing" / "x.evtar").string()));
  EXPECT_EQ(unwritable.exitCode, 1);
  EXPECT_NE(unwritable.err.find("missing/x.evtar"), std::string::npos) << unwritable.err;
  // No temporary file is left behind.
  for (const auto& entry : fs::directory_iterator(folder_))
    EXPECT_EQ(entry.path().filename().string().find("system.evtar."), std::string::npos) << entry.path();
}

TEST_F(SaveLoadCommand, LoadErrorsNameTheFileTheOffsetAndTheReason) {
  ASSERT_EQ(Evtkit(Machine() + " save System " + Quote(Archive())).exitCode, 0);
  std::string bytes = ReadAll(Archive());
  fs::path cut = folder_ / "cut.evtar";
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() - 7);
  auto truncated = Evtkit(Elsewhere() + " load " + Quote(cut.string()));
  EXPECT_EQ(truncated.exitCode, 1);
  EXPECT_NE(truncated.err.find(cut.string()), std::string::npos) << truncated.err;
  EXPECT_NE(truncated.err.find("offset"), std::string::npos) << truncated.err;
  EXPECT_NE(truncated.err.find("ends early"), std::string::npos) << truncated.err;

  fs::path newer = folder_ / "newer.evtar";
  std::string patched = bytes;
  patched[2] = 2;  // the source's class stored with schema 2
  std::ofstream(newer, std::ios::binary) << patched;
  auto schema = Evtkit(Elsewhere() + " load " + Quote(newer.string()));
  EXPECT_EQ(schema.exitCode, 1);
  EXPECT_NE(schema.err.find(newer.string()), std::string::npos) << schema.err;
  EXPECT_NE(schema.err.find("schema"), std::string::npos) << schema.err;

  auto missing = Evtkit(Elsewhere() + " load " + Quote((folder_ / "none.evtar").string()));
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("none.evtar"), std::string::npos) << missing.err;

  EXPECT_EQ(Evtkit("load").exitCode, 2);
}

// Nothing but a regular file is replaced: a FIFO, a folder, a socket and a link to a device
// stay as they were, and the error says what the target is.
TEST_F(SaveLoadCommand, ATargetThatIsNotARegularFileIsRefused) {
  const fs::path fifo = folder_ / "fifo", folder = folder_ / "folder", socket = folder_ / "socket",
                 device = folder_ / "device-link";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(folder / "inside");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fs::create_symlink("/dev/null", device);
  const struct {
    fs::path target;
    const char* kind;
    fs::file_type type;
    bool link;
  } cases[] = {
      {fifo, "a FIFO", fs::file_type::fifo, false},
      {folder, "a folder", fs::file_type::directory, false},
      {socket, "a socket", fs::file_type::socket, false},
      {device, "a character device", fs::file_type::character, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.string());
    auto save = Evtkit(Machine() + " save System " + Quote(c.target.string()));
    EXPECT_EQ(save.exitCode, 1);
    EXPECT_NE(save.err.find(c.target.string()), std::string::npos) << save.err;
    EXPECT_NE(save.err.find(std::string(c.kind) + ", not a regular file"), std::string::npos) << save.err;
    EXPECT_EQ(fs::is_symlink(c.target), c.link);
    EXPECT_EQ(fs::status(c.target).type(), c.type);
  }
  ::close(listener);
  EXPECT_TRUE(fs::exists(folder / "inside"));
  for (const auto& entry : fs::directory_iterator(folder_))
    EXPECT_EQ(entry.path().filename().string().find('.'), std::string::npos) << "scratch file left: " << entry.path();
}

// A symbolic link to a regular file is written through: the link stays, the file it leads to
// (in another folder) holds the archive, and no scratch file is left in either folder.
TEST_F(SaveLoadCommand, ASymbolicLinkIsWrittenThrough) {
  const fs::path kept = folder_ / "kept";
  fs::create_directories(kept);
  std::ofstream(kept / "real.evtar") << "earlier";
  const fs::path link = folder_ / "link.evtar";
  fs::create_symlink(kept / "real.evtar", link);
  auto save = Evtkit(Machine() + " save System " + Quote(link.string()));
  ASSERT_EQ(save.exitCode, 0) << save.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), kept / "real.evtar");
  ASSERT_EQ(Evtkit(Machine() + " save System " + Quote(Archive())).exitCode, 0);
  EXPECT_EQ(ReadAll(kept / "real.evtar"), ReadAll(Archive()));
  for (const fs::path& where : {folder_, kept})
    for (const auto& entry : fs::directory_iterator(where))
      EXPECT_EQ(entry.path().filename().string().find(".evtar."), std::string::npos) << entry.path();
}

// "-" is standard output for save and standard input for load.
TEST_F(SaveLoadCommand, DashIsStandardOutputAndStandardInput) {
  ASSERT_EQ(Evtkit(Machine() + " save System " + Quote(Archive())).exitCode, 0);
  auto toOutput = Evtkit(Machine() + " save System -");
  ASSERT_EQ(toOutput.exitCode, 0) << toOutput.err;
  EXPECT_EQ(toOutput.out, ReadAll(Archive()));
  EXPECT_FALSE(fs::exists(fs::current_path() / "-"));
  auto fromFile = Evtkit(Elsewhere() + " load " + Quote(Archive()) + " --format json");
  ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
  auto fromInput = Evtkit(Elsewhere() + " load - --format json < " + Quote(Archive()));
  ASSERT_EQ(fromInput.exitCode, 0) << fromInput.err;
  EXPECT_EQ(fromInput.out, fromFile.out);
  EXPECT_FALSE(fromInput.out.empty());
  auto piped = Evtkit(Machine() + " save System - | " + std::string(EVTKIT_PROGRAM_DIR) + "/evtkit " + Elsewhere() +
                      " load - --format json");
  EXPECT_EQ(piped.out, fromFile.out);
  auto empty = Evtkit(Elsewhere() + " load - < /dev/null");
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_NE(empty.err.find("standard input"), std::string::npos) << empty.err;
}

// The archive's texts carry no code page: load reads them in its machine's code page, or in the
// one that --code-page names (that of the machine that saved them).
TEST_F(SaveLoadCommand, LoadReadsTheTextsInTheCodePageNamed) {
  const fs::path cyrillic = folder_ / "cyrillic";
  const fs::path config = cyrillic / "WINDOWS" / "system32" / "config";
  fs::create_directories(config);
  std::ofstream(config / "SYSTEM.reg", std::ios::binary)
      << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\Select]\r\n"
         "\"Current\"=dword:00000001\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Control\\Nls\\CodePage]\r\n\"ACP\"=\"1251\"\r\n";
  DecodedLogRecord record;
  record.recordNumber = 1;
  record.eventId = 7036;
  record.eventType = EVENTLOG_INFORMATION_TYPE;
  record.sourceName = u"Service Control Manager";
  record.computerName = u"WKS01";
  record.strings = {u"\u0416\u0443\u043a"};  // "Жук"
  evtkit::win32::WriteEvtFile(config / "SysEvent.Evt", evtkit::win32::BuildEvtFile({record}));
  ASSERT_EQ(Evtkit("--machine " + Quote(cyrillic.string()) + " save System " + Quote(Archive())).exitCode, 0);
  const struct {
    std::string option;
    std::string text;
  } cases[] = {
      {"", "\u00c6\u00f3\u00ea"},  // "Æóê": the bytes read in this machine's 1252
      {" --code-page 1251", "\u0416\u0443\u043a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    auto load = Evtkit(Elsewhere() + " load " + Quote(Archive()) + c.option + " --format json");
    ASSERT_EQ(load.exitCode, 0) << load.err;
    const auto lines = JsonLines(load.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["strings"][0], c.text);
  }
  auto unknown = Evtkit(Elsewhere() + " load " + Quote(Archive()) + " --code-page 4711");
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_NE(unknown.err.find("code page 4711 is not known here"), std::string::npos) << unknown.err;
}

// A source whose list holds a null entry is written with the null object in its place, and
// load prints the records around it.
TEST_F(SaveLoadCommand, ANullEntryOfTheListIsKeptAndPassedOver) {
  ASSERT_EQ(Evtkit(Machine() + " save System " + Quote(Archive())).exitCode, 0);
  std::string problem;
  std::vector<std::string> warnings;
  auto source = evtkit::sources::ReadSourceArchive(Archive(), problem, warnings);
  ASSERT_TRUE(source) << problem;
  source->AddNewEvent(nullptr);
  const std::string withNull = (folder_ / "with-null.evtar").string();
  ASSERT_TRUE(evtkit::sources::WriteSourceArchive(*source, withNull, problem)) << problem;
  auto load = Evtkit(Elsewhere() + " load " + Quote(withNull) + " --format json");
  ASSERT_EQ(load.exitCode, 0) << load.err;
  EXPECT_EQ(JsonLines(load.out).size(), 12u);
  EXPECT_EQ(load.err, "");
}

}  // namespace
