// evtkit load: reads a source back from an archive file and prints its records as `read`
// prints them, with the stored message texts; account names are derived again on this machine.
#include <cstdio>
#include <memory>
#include <string>

#include "host/command_registry.h"
#include "host/log_reading.h"
#include "host/record_output.h"
#include "classlib/carchive.h"
#include "sources/evt_src.h"

namespace evtkit::host {
namespace {

struct LoadOptions {
  std::string file;
  std::string format = "text";
};

// Reads the one source that the archive holds; on failure prints why and returns null.
std::unique_ptr<CEvtSrc> ReadArchive(const std::string& path) {
  try {
    CFile file(path.c_str(), CFile::modeRead);
    CArchive archive(&file, CArchive::load);
    std::unique_ptr<CObject> object(archive.ReadObject(RUNTIME_CLASS(CEvtSrc)));
    if (!object) {
      std::fprintf(stderr, "evtkit: load: %s: offset 0: the archive holds a null object, not a source\n", path.c_str());
      return nullptr;
    }
    std::uint64_t rest = archive.GetBytesRemaining();
    if (rest > 0)
      std::fprintf(stderr, "evtkit: load: %s: warning: %llu bytes after the source (offset %llu) were not read\n",
                   path.c_str(), static_cast<unsigned long long>(rest),
                   static_cast<unsigned long long>(archive.GetOffset()));
    return std::unique_ptr<CEvtSrc>(static_cast<CEvtSrc*>(object.release()));
  } catch (CArchiveException* e) {
    std::string reason = e->GetErrorMessage().str();
    bool named = !e->m_strFileName.IsEmpty();
    e->Delete();
    if (named)
      std::fprintf(stderr, "evtkit: load: %s\n", reason.c_str());
    else
      std::fprintf(stderr, "evtkit: load: %s: %s\n", path.c_str(), reason.c_str());
  } catch (CException* e) {
    std::string reason = e->GetErrorMessage().str();
    e->Delete();
    std::fprintf(stderr, "evtkit: load: %s\n", reason.c_str());
  }
  return nullptr;
}

const CommandRegistration kLoad{{
    "load",
    "read a source back from an archive file and print its records, oldest first",
    [](CLI::App& sub, const GlobalOptions& global) -> std::function<int()> {
      auto options = std::make_shared<LoadOptions>();
      sub.add_option("FILE", options->file, "the archive file that `evtkit save` wrote")->required();
      sub.add_option("--format", options->format, "output format")
          ->check(CLI::IsMember(RecordFormatNames()))
          ->capture_default_str();
      sub.footer("Exit codes: 0 success, 1 the archive could not be read, 2 wrong usage.");
      return [options, &global] {
        if (!ApplyMachineOptions(global)) return kExitFailure;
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
