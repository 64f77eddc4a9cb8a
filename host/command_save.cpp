// evtkit save: reads a log and writes its source, records and message texts included, to an
// archive file as one object (class record and body). The archive is written to a scratch
// file beside FILE and renamed over it only when complete, so a failed or interrupted save
// leaves an earlier archive as it was; "-" writes it to standard output.
#include <cstdio>
#include <string>
#include <vector>

#include "host/terminal_text.h"
#include "host/command_registry.h"
#include "host/log_reading.h"
#include "sources/source_archive_file.h"

namespace evtkit::host {
namespace {

struct SaveOptions {
  std::string server;
  std::string log;
  std::string file;
};

// Writes the source to `path` through a temporary file; on failure prints why and returns false.
bool WriteArchive(CEvtSrc& source, const std::string& path) {
  std::string problem;
  if (path == "-") {
    std::vector<BYTE> bytes;
    if (evtkit::sources::SourceArchiveBytes(source, bytes, problem)) {
      std::fwrite(bytes.data(), 1, bytes.size(), stdout);
      return FinishOutput(stdout) == kExitSuccess;
    }
    problem = "standard output: " + problem;
  } else if (evtkit::sources::WriteSourceArchive(source, path, problem)) {
    return true;
  }
  TerminalPrintf(stderr, "evtkit: save: %s\n", problem.c_str());
  return false;
}

const CommandRegistration kSave{{
    "save",
    "read a log and write its source with all records and message texts to an archive file",
    [](CLI::App& sub, const GlobalOptions& global) -> std::function<int()> {
      auto options = std::make_shared<SaveOptions>();
      sub.add_option("--server", options->server, "server whose log to read (default: the local machine)");
      sub.add_option("LOG", options->log, "the log's name: System, Application, Security, ...")->required();
      sub.add_option("FILE", options->file, "the archive file to write (replaced only when complete; a symbolic link is written through; - for standard output)")->required();
      sub.footer("Exit codes: 0 success, 1 the log could not be read or the archive not written, 2 wrong usage.");
      return [options, &global] {
        if (!ApplyMachineOptions(global)) return kExitFailure;
        auto source = ReadWholeLog(options->server, options->log);
        if (!source) return kExitFailure;
        return WriteArchive(*source, options->file) ? kExitSuccess : kExitFailure;
      };
    },
}};

}  // namespace
}  // namespace evtkit::host
