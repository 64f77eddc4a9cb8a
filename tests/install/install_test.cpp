// The installed tree serves a host as the README says: the host example of the README builds
// against it with find_package(evtkit) and with pkg-config, and runs on the installed sample
// machine; the installed evtkit command, which holds the library's code itself, finds the
// sample machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Each test has a folder of its own (ctest runs them at once, each in its own process).
fs::path workFolder;
fs::path installPrefix;

// Runs a shell command; its exit status and what it printed (stdout and stderr).
struct ShellResult {
  int status;
  std::string output;
};
ShellResult Shell(const std::string& command) {
  FILE* pipe = popen(("(" + command + ") 2>&1").c_str(), "r");
  if (!pipe) return {-1, ""};
  std::string output;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
  return {pclose(pipe), output};
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The C++ block that follows a mark of the README.
std::string ReadmeBlock(const char* markText) {
  std::ifstream in(fs::path(EVTKIT_SOURCE_DIR) / "README.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  const std::size_t mark = readme.find(markText);
  if (mark == std::string::npos) return "";
  const std::size_t open = readme.find("```cpp\n", mark);
  const std::size_t close = open == std::string::npos ? open : readme.find("\n```", open + 7);
  if (close == std::string::npos) return "";
  return readme.substr(open + 7, close - open - 7) + "\n";
}

std::string ReadmeExample() { return ReadmeBlock("<!-- host example -->"); }

// Without a machine named in the environment: the installed default serves.
const char* const kNoMachineSetting = "env -u EVTKIT_MACHINE -u EVTKIT_SERVERS ";

class InstalledTree : public ::testing::Test {
 protected:
  void SetUp() override {
    workFolder = evtkit::test::CurrentTestFolder();
    installPrefix = workFolder / "prefix";
    ShellResult installed = Shell(std::string(EVTKIT_CMAKE_COMMAND) + " --install " + Quoted(EVTKIT_BINARY_DIR) +
                                  " --prefix " + Quoted(installPrefix));
    ASSERT_EQ(installed.status, 0) << installed.output;
  }
};

}  // namespace

TEST_F(InstalledTree, HoldsTheLibraryHeadersPackageAndSampleMachine) {
  for (const char* part : {"lib/libevtkit.so", "include/evtkit/evtkit.h", "include/evtkit/sources/evt_src.h",
                           "include/evtkit/classlib/cstring.h", "lib/cmake/evtkit/evtkitConfig.cmake",
                           "lib/cmake/evtkit/evtkitConfigVersion.cmake", "lib/pkgconfig/evtkit.pc", "bin/evtkit",
                           "share/evtkit/sample-machine/WINDOWS/system32/config/SYSTEM",
                           "share/evtkit/sample-machine/WINDOWS/system32/netevent.dll", "bin/RULGENERIC.DLL",
                           "include/evtkit/rules/rule_module.h",
                           "share/evtkit/sample-servers/HISTSRV01/Windows/System32/winevt/Logs/System.evtx"})
    EXPECT_TRUE(fs::exists(installPrefix / part)) << part;
}

TEST_F(InstalledTree, InstalledCommandReadsTheInstalledSampleMachine) {
  ShellResult run = Shell(kNoMachineSetting + Quoted(installPrefix / "bin" / "evtkit") + " read System");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("The Event Log service has started."), std::string::npos) << run.output;
}

TEST_F(InstalledTree, ReadmeHostExampleBuildsWithTheCMakePackageAndRuns) {
  const std::string example = ReadmeExample();
  ASSERT_FALSE(example.empty()) << "README.md has no C++ block after <!-- host example -->";
  const fs::path project = workFolder / "cmake-host";
  fs::create_directories(project);
  std::ofstream(project / "main.cpp") << example;
  std::ofstream(project / "CMakeLists.txt") << "cmake_minimum_required(VERSION 3.25)\n"
                                               "project(readme_host CXX)\n"
                                               "find_package(evtkit 0.1 REQUIRED)\n"
                                               "add_executable(readme_host main.cpp)\n"
                                               "target_link_libraries(readme_host PRIVATE evtkit::evtkit)\n";
  const std::string cmake = EVTKIT_CMAKE_COMMAND;
  ShellResult configure = Shell(cmake + " -S " + Quoted(project) + " -B " + Quoted(project / "build") + " -G Ninja" +
                        " -DCMAKE_CXX_COMPILER=" + EVTKIT_CXX_COMPILER + " -DCMAKE_PREFIX_PATH=" + Quoted(installPrefix) +
                        " '-DCMAKE_CXX_FLAGS=" + EVTKIT_EXAMPLE_FLAGS + "'");
  ASSERT_EQ(configure.status, 0) << configure.output;
  ShellResult build = Shell(cmake + " --build " + Quoted(project / "build"));
  ASSERT_EQ(build.status, 0) << build.output;
  // Outside the installed tree the library leads the host to the sample machine; no rule
  // module lies beside it.
  ShellResult run = Shell("cd " + Quoted(project) + " && " + kNoMachineSetting + Quoted(project / "build" / "readme_host"));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("The Event Log service has started."), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("no translation: "), std::string::npos) << run.output;
  // Beside the installed evtkit it finds the rule modules and translates.
  fs::copy_file(project / "build" / "readme_host", installPrefix / "bin" / "readme_host");
  run = Shell("cd " + Quoted(project) + " && " + kNoMachineSetting + Quoted(installPrefix / "bin" / "readme_host"));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("  RecordNumber: 27\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("archived and loaded 27 records\n"), std::string::npos) << run.output;
}

// The README's pkg-config line as it stands, with this build's compiler (and its warning flags)
// for g++ and its pkg-config.
std::string ReadmePkgConfigLine() {
  std::ifstream in(fs::path(EVTKIT_SOURCE_DIR) / "README.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  const std::size_t mark = readme.find("<!-- pkg-config build -->\n`");
  if (mark == std::string::npos) return "";
  const std::size_t open = readme.find('`', mark) + 1;
  const std::size_t close = readme.find('`', open);
  if (close == std::string::npos) return "";
  std::string line = readme.substr(open, close - open);
  if (line.rfind("g++ ", 0) != 0) return "";
  line = std::string(EVTKIT_CXX_COMPILER) + " " + EVTKIT_EXAMPLE_FLAGS + line.substr(3);
  for (std::size_t at = 0; (at = line.find("pkg-config ", at)) != std::string::npos;) {
    line.replace(at, 10, EVTKIT_PKG_CONFIG);
    at += std::string(EVTKIT_PKG_CONFIG).size();
  }
  return line;
}

TEST_F(InstalledTree, ReadmeHostExampleBuildsWithPkgConfigAndRuns) {
  const std::string example = ReadmeExample();
  ASSERT_FALSE(example.empty());
  const std::string line = ReadmePkgConfigLine();
  ASSERT_FALSE(line.empty()) << "README.md has no `g++ ...` line after <!-- pkg-config build -->";
  const fs::path folder = workFolder / "pkg-config-host";
  fs::create_directories(folder);
  std::ofstream(folder / "main.cpp") << example;
  ShellResult build = Shell("cd " + Quoted(folder) + " && export PKG_CONFIG_PATH=" +
                            Quoted(installPrefix / "lib" / "pkgconfig") + " && " + line);
  ASSERT_EQ(build.status, 0) << line << "\n" << build.output;
  // It runs as built: nothing in the environment leads it to the library.
  ShellResult run = Shell("cd " + Quoted(folder) + " && " + kNoMachineSetting + "-u LD_LIBRARY_PATH ./my_host");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("The Event Log service has started."), std::string::npos) << run.output;
}

// A moved tree still works, and serves its own sample machine, not the build's: with the
// event-log service's message module taken out of the installed machine, its records fall back
// to the text that says so.
TEST_F(InstalledTree, MovedTreeServesItsOwnSampleMachine) {
  const fs::path moved = workFolder / "moved";
  fs::rename(installPrefix, moved);
  ASSERT_TRUE(fs::remove(moved / "share/evtkit/sample-machine/WINDOWS/system32/netevent.dll"));

  ShellResult command = Shell(kNoMachineSetting + Quoted(moved / "bin" / "evtkit") + " read System");
  EXPECT_EQ(command.status, 0) << command.output;
  EXPECT_NE(command.output.find("Sorry - cannot translate this"), std::string::npos) << command.output;
  EXPECT_EQ(command.output.find("The Event Log service has started."), std::string::npos) << command.output;

  const fs::path folder = workFolder / "moved-host";
  fs::create_directories(folder);
  std::ofstream(folder / "main.cpp") << ReadmeExample();
  ShellResult build = Shell(std::string("export PKG_CONFIG_PATH=") + Quoted(moved / "lib" / "pkgconfig") + "; " +
                            EVTKIT_CXX_COMPILER + " " + EVTKIT_EXAMPLE_FLAGS + " " + Quoted(folder / "main.cpp") +
                            " -o " + Quoted(folder / "readme_host") + " $(" + EVTKIT_PKG_CONFIG +
                            " --cflags --libs evtkit)");
  ASSERT_EQ(build.status, 0) << build.output;
  ShellResult host = Shell("cd " + Quoted(folder) + " && " + kNoMachineSetting + "LD_LIBRARY_PATH=" +
                           Quoted(moved / "lib") + " " + Quoted(folder / "readme_host"));
  EXPECT_EQ(host.status, 0) << host.output;
  EXPECT_NE(host.output.find("Sorry - cannot translate this"), std::string::npos) << host.output;
}

// The README's rule module builds against the installed headers and, beside the installed
// evtkit, is loaded and translates.
TEST_F(InstalledTree, ReadmeRuleModuleBuildsAndTranslates) {
  const std::string module = ReadmeBlock("<!-- rule module example -->");
  ASSERT_FALSE(module.empty()) << "README.md has no C++ block after <!-- rule module example -->";
  const fs::path folder = workFolder / "rule-module";
  fs::create_directories(folder);
  std::ofstream(folder / "rulservices.cpp") << module;
  ShellResult build = Shell(std::string("export PKG_CONFIG_PATH=") + Quoted(installPrefix / "lib" / "pkgconfig") + "; " +
                            EVTKIT_CXX_COMPILER + " -shared -fPIC -fvisibility=hidden " +
                            EVTKIT_EXAMPLE_FLAGS + " -o " + Quoted(installPrefix / "bin" / "RULSERVICES.DLL") + " " +
                            Quoted(folder / "rulservices.cpp") + " $(" + EVTKIT_PKG_CONFIG + " --cflags --libs evtkit)");
  ASSERT_EQ(build.status, 0) << build.output;
  const std::string evtkit = kNoMachineSetting + Quoted(installPrefix / "bin" / "evtkit");
  ShellResult functions = Shell(evtkit + " functions");
  EXPECT_EQ(functions.status, 0) << functions.output;
  EXPECT_NE(functions.output.find("TranslateServiceState\t"), std::string::npos) << functions.output;
  ShellResult translate = Shell(evtkit + " translate System --function TranslateServiceState");
  EXPECT_EQ(translate.status, 0) << translate.output;
  EXPECT_NE(translate.output.find("  Service: Kestrel Backup Agent\n  State: running\n"), std::string::npos)
      << translate.output;
}
