// evtkit save: reads a log and writes its source, records and message texts included, to an
// archive file as one object (class record and body). The archive is written to a temporary
// file beside FILE and renamed over it only when complete, so a failed save leaves an earlier
// archive as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/command_registry.h"
#include "host/log_reading.h"
#include "classlib/carchive.h"

namespace evtkit::host {
namespace {

struct SaveOptions {
  std::string server;
  std::string log;
  std::string file;
};

mode_t CurrentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Writes the source to `path` through a temporary file; on failure prints why and returns false.
bool WriteArchive(CEvtSrc& source, const std::string& path) {
  std::string temporary = path + ".XXXXXX";
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    std::fprintf(stderr, "evtkit: save: %s: cannot create a temporary file beside it: %s\n", path.c_str(),
                 std::strerror(errno));
    return false;
  }
  // mkstemp makes the file private; the archive gets the permissions a new file would get.
  ::fchmod(fd, 0666 & ~CurrentUmask());
  ::close(fd);
  try {
    CFile file(temporary.c_str(), CFile::modeWrite);
    CArchive archive(&file, CArchive::store);
    archive << static_cast<const CObject*>(&source);
    archive.Close();
    file.Flush();
    file.Close();
    CFile::Rename(temporary.c_str(), path.c_str());
    return true;
  } catch (CException* e) {
    std::string reason = e->GetErrorMessage().str();
    e->Delete();
    std::remove(temporary.c_str());
    std::fprintf(stderr, "evtkit: save: %s: %s\n", path.c_str(), reason.c_str());
    return false;
  }
}

const CommandRegistration kSave{{
    "save",
    "read a log and write its source with all records and message texts to an archive file",
    [](CLI::App& sub, const GlobalOptions& global) -> std::function<int()> {
      auto options = std::make_shared<SaveOptions>();
      sub.add_option("--server", options->server, "server whose log to read (default: the local machine)");
      sub.add_option("LOG", options->log, "the log's name: System, Application, Security, ...")->required();
      sub.add_option("FILE", options->file, "the archive file to write (replaced only when complete)")->required();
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
