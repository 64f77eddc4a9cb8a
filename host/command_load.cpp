// evtkit load: reads a source back from an archive file and prints its records as `read`
// prints them, with the stored message texts; account names are derived again on this machine.
// The archive keeps its texts as single-byte text without a code page: they are read in this
// machine's ANSI code page, or in the one that --code-page names.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/terminal_text.h"
#include "host/command_registry.h"
#include "host/log_reading.h"
#include "host/record_output.h"
#include "sources/source_archive_file.h"
#include "sources/evt_src.h"
#include "support/code_page_text.h"
#include "win32/kernel32/ansi_text.h"

namespace evtkit::host {
namespace {

struct LoadOptions {
  std::string file;
  std::string format = "text";
  unsigned codePage = 0;  // 0: the machine's ANSI code page
};

// Everything standard input holds; false, with why in `problem`, when it cannot be read.
bool ReadStandardInput(std::vector<BYTE>& bytes, std::string& problem) {
  BYTE chunk[65536];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  if (!std::ferror(stdin)) return true;
  problem = std::string("standard input: ") + std::strerror(errno);
  return false;
}

// Reads the one source that the archive holds ("-": standard input); on failure prints why and
// returns null.
std::unique_ptr<CEvtSrc> ReadArchive(const std::string& path) {
  std::string problem;
  std::vector<std::string> warnings;
  std::unique_ptr<CEvtSrc> source;
  if (path == "-") {
    std::vector<BYTE> bytes;
    if (ReadStandardInput(bytes, problem))
      source = evtkit::sources::ReadSourceArchiveBytes(bytes, "standard input", problem, warnings);
  } else {
    source = evtkit::sources::ReadSourceArchive(path, problem, warnings);
  }
  for (const auto& warning : warnings)
    TerminalPrintf(stderr, "evtkit: load: %s: warning: %s\n", path.c_str(), warning.c_str());
  if (!source) TerminalPrintf(stderr, "evtkit: load: %s\n", problem.c_str());
  return source;
}

const CommandRegistration kLoad{{
    "load",
    "read a source back from an archive file and print its records, oldest first",
    [](CLI::App& sub, const GlobalOptions& global) -> std::function<int()> {
      auto options = std::make_shared<LoadOptions>();
      sub.add_option("FILE", options->file, "the archive file that `evtkit save` wrote (- for standard input)")->required();
      sub.add_option("--code-page", options->codePage,
                     "the ANSI code page that the archive's texts are in, that of the machine that saved it, "
                     "such as 1251 (default: this machine's, --machine's, 1252 without one)")
          ->check(CLI::Validator(
              [](std::string& text) {
                char* end = nullptr;
                const unsigned long page = std::strtoul(text.c_str(), &end, 10);
                if (end == text.c_str() || *end || page == 0 || page > 65535 ||
                    !evtkit::win32::IsCodePageSupported(static_cast<UINT>(page)))
                  return "code page " + text + " is not known here";
                return std::string();
              },
              "N"));
      sub.add_option("--format", options->format, "output format")
          ->check(CLI::IsMember(RecordFormatNames()))
          ->capture_default_str();
      sub.footer("Exit codes: 0 success, 1 the archive could not be read, 2 wrong usage.");
      return [options, &global] {
        if (!ApplyMachineOptions(global)) return kExitFailure;
        // The archive's texts carry no code page: they are read in the one named, or the machine's.
        if (options->codePage) evtkit::win32::SetAnsiCodePageOverride(options->codePage);
        auto times = ChooseTimeWriter(global, "");
        if (!times) return kExitUsage;
        auto source = ReadArchive(options->file);
        if (!source) return kExitFailure;
        PrintRecords(*source, RecordFormatFromName(options->format), stdout, *times);
        return FinishOutput(stdout);
      };
    },
}};

}  // namespace
}  // namespace evtkit::host
