#pragma once
// Runs the built evtkit command and captures what it prints.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "common/temp_folder.h"

namespace evtkit::testing {

struct CommandResult {
  int exitCode = -1;
  std::string out;  // standard output; standard error goes to a temporary file
  std::string err;
};

inline std::string ReadWholeFile(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::array<char, 4096> chunk;
    std::size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) text.append(chunk.data(), n);
    std::fclose(f);
  }
  return text;
}

// `arguments` is appended to the program's path as it stands (quote what needs quoting).
inline CommandResult RunEvtkit(const std::string& arguments) {
  CommandResult result;
  const evtkit::test::TempFolder folder("stderr");
  const std::string errFile = (folder / "stderr.txt").string();
  std::string command = std::string(EVTKIT_PROGRAM_DIR) + "/evtkit " + arguments + " 2>'" + errFile + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> chunk;
  std::size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) result.out.append(chunk.data(), n);
  int status = ::pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.err = ReadWholeFile(errFile);
  return result;
}

}  // namespace evtkit::testing
