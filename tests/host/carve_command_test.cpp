// evtkit carve: the records of logs embedded in an image, printed once each with their places,
// rendered with the machine named and with none without.
#include <gtest/gtest.h>

#include <regex>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>

#include "common/temp_folder.h"
#include "host/command_runner.h"
#include "host/json_lines.h"

namespace fs = std::filesystem;
using evtkit::testing::JsonLines;
using evtkit::testing::RunEvtkit;

namespace {

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class NoMachineSetting {
 public:
  NoMachineSetting() {
    if (const char* value = std::getenv("EVTKIT_MACHINE")) saved_ = value;
    ::unsetenv("EVTKIT_MACHINE");
  }
  ~NoMachineSetting() {
    if (saved_) ::setenv("EVTKIT_MACHINE", saved_->c_str(), 1);
  }

 private:
  std::optional<std::string> saved_;
};

// The sample machine's System log twice among random bytes, its header destroyed in the first
// copy, and its last record cut off by the end of the image.
struct Image {
  fs::path path;
  std::size_t firstCopy = 0, secondCopy = 0;
};

Image MakeImage(const fs::path& folder) {
  const fs::path log = fs::path(EVTKIT_SAMPLE_MACHINE_DIR) / "WINDOWS" / "system32" / "config" / "SysEvent.Evt";
  std::ifstream in(log, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::mt19937 random(5);
  std::vector<char> image;
  auto noise = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) image.push_back(char(random()));
  };
  Image made;
  noise(3001);
  made.firstCopy = image.size();
  image.insert(image.end(), bytes.begin(), bytes.end());
  for (std::size_t i = 0; i < 0x30; ++i) image[made.firstCopy + i] = char(random());
  noise(517);
  made.secondCopy = image.size();
  image.insert(image.end(), bytes.begin(), bytes.end());
  made.path = folder / "image.bin";
  std::ofstream(made.path, std::ios::binary).write(image.data(), std::streamsize(image.size()));
  return made;
}

TEST(CarveCommand, PrintsEachRecordOnceWithItsPlacesRenderedOnlyWithAMachine) {
  NoMachineSetting noMachine;
  const evtkit::test::TempFolder folder("carve");
  const Image image = MakeImage(folder.Path());
  auto read = RunEvtkit("--machine " + Quoted(EVTKIT_SAMPLE_MACHINE_DIR) + " read " +
                        Quoted(fs::path(EVTKIT_SAMPLE_MACHINE_DIR) / "WINDOWS" / "system32" / "config" / "SysEvent.Evt") +
                        " --format json");
  ASSERT_EQ(read.exitCode, 0) << read.err;
  const auto live = JsonLines(read.out);
  ASSERT_FALSE(live.empty());

  auto rendered = RunEvtkit("--machine " + Quoted(EVTKIT_SAMPLE_MACHINE_DIR) + " carve " + Quoted(image.path) +
                            " --format json");
  auto bare = RunEvtkit("carve " + Quoted(image.path) + " --format json");
  ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
  ASSERT_EQ(bare.exitCode, 0) << bare.err;
  const auto carved = JsonLines(rendered.out), carvedBare = JsonLines(bare.out);
  // Every live record (the log may hold more in its unused space), each once.
  ASSERT_GE(carved.size(), live.size());
  ASSERT_EQ(carvedBare.size(), carved.size());
  std::size_t matched = 0;
  for (const auto& record : live) {
    for (const auto& found : carved) {
      if (found["record_number"] == record["record_number"] && found["time_generated"] == record["time_generated"] &&
          found["strings"] == record["strings"]) {
        EXPECT_EQ(found["message"], record["message"]);
        EXPECT_EQ(found["log_file"], image.path.string());
        ++matched;
        break;
      }
    }
  }
  EXPECT_EQ(matched, live.size());
  std::size_t messages = 0;
  for (std::size_t i = 0; i < carved.size(); ++i) {
    messages += carved[i]["message_found"].get<bool>();
    EXPECT_FALSE(carvedBare[i]["message_found"].get<bool>()) << carvedBare[i].dump();
    EXPECT_EQ(carvedBare[i]["strings"], carved[i]["strings"]);
  }
  EXPECT_GT(messages, carved.size() / 2);
  EXPECT_NE(rendered.err.find(std::to_string(carved.size()) + " records"), std::string::npos) << rendered.err;

  // The text form says where each was found: both copies.
  auto text = RunEvtkit("carve " + Quoted(image.path));
  ASSERT_EQ(text.exitCode, 0) << text.err;
  const std::string places = "    provenance: carved " + image.path.filename().string() + " offset 0x";
  EXPECT_NE(text.out.find(places), std::string::npos) << text.out.substr(0, 2000);
  EXPECT_NE(text.out.find(places.substr(0, 20)), std::string::npos);
  EXPECT_TRUE(std::regex_search(text.out, std::regex("provenance: carved [^\n]* offset 0x[0-9a-f]+, 0x[0-9a-f]+")))
      << "both copies' places: " << text.out.substr(0, 2000);
}

// What a command writes to a terminal, run by script(1) on a pseudo-terminal; nullopt without it.
std::optional<std::string> OnATerminal(const std::string& command) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) return std::nullopt;
  std::string quoted;
  for (char ch : command) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  std::FILE* pipe = ::popen(("script -qec '" + quoted + "' /dev/null </dev/null").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  ::pclose(pipe);
  return out;
}

TEST(CarveCommand, ALargeFileIsScannedWithAProgressBarWhenTheRecordsGoElsewhere) {
  NoMachineSetting noMachine;
  const evtkit::test::TempFolder folder("carve");
  const Image image = MakeImage(folder.Path());
  // The image after 24 MiB of zeros (a sparse file).
  const fs::path large = folder.Path() / "large.bin";
  {
    std::ifstream in(image.path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream out(large, std::ios::binary);
    out.seekp(24 << 20);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  const fs::path records = folder.Path() / "records.txt";
  auto terminal = OnATerminal(std::string(EVTKIT_PROGRAM_DIR) + "/evtkit carve " + Quoted(large) + " > " + Quoted(records));
  if (!terminal) GTEST_SKIP() << "script(1) is not installed";
  EXPECT_NE(terminal->find("100% large.bin"), std::string::npos) << *terminal;
  EXPECT_NE(terminal->find("\r\x1b[K"), std::string::npos) << *terminal;
  EXPECT_NE(evtkit::testing::ReadWholeFile(records.string()).find("provenance: carved"), std::string::npos);
  // A small file takes no bar.
  auto small = OnATerminal(std::string(EVTKIT_PROGRAM_DIR) + "/evtkit carve " + Quoted(image.path) + " > " + Quoted(records));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->find('%'), std::string::npos) << *small;
}

TEST(CarveCommand, AFileThatCannotBeReadFailsAndTheOthersAreStillCarved) {
  NoMachineSetting noMachine;
  const evtkit::test::TempFolder folder("carve");
  const Image image = MakeImage(folder.Path());
  auto result = RunEvtkit("carve " + Quoted(folder.Path() / "missing.bin") + " " + Quoted(image.path) + " --format json");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("missing.bin: No such file or directory"), std::string::npos) << result.err;
  EXPECT_FALSE(JsonLines(result.out).empty());
}

}  // namespace
