#include "sources/source_archive_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "classlib/carchive.h"
#include "classlib/cfile.h"

namespace evtkit::sources {
namespace {

mode_t CurrentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

bool WriteSourceArchive(CEvtSrc& source, const std::string& path, std::string& problem) {
  std::string temporary = path + ".XXXXXX";
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    problem = path + ": cannot create a temporary file beside it: " + std::strerror(errno);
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
    problem = path + ": " + e->GetErrorMessage().str();
    e->Delete();
    std::remove(temporary.c_str());
    return false;
  }
}

std::unique_ptr<CEvtSrc> ReadSourceArchive(const std::string& path, std::string& problem,
                                           std::vector<std::string>& warnings) {
  try {
    CFile file(path.c_str(), CFile::modeRead);
    CArchive archive(&file, CArchive::load);
    std::unique_ptr<CObject> object(archive.ReadObject(RUNTIME_CLASS(CEvtSrc)));
    if (!object) {
      problem = path + ": offset 0: the archive holds a null object, not a source";
      return nullptr;
    }
    if (std::uint64_t rest = archive.GetBytesRemaining(); rest > 0)
      warnings.push_back(std::to_string(rest) + " bytes after the source (offset " +
                         std::to_string(archive.GetOffset()) + ") were not read");
    return std::unique_ptr<CEvtSrc>(static_cast<CEvtSrc*>(object.release()));
  } catch (CArchiveException* e) {
    const std::string reason = e->GetErrorMessage().str();
    const bool named = !e->m_strFileName.IsEmpty();
    e->Delete();
    problem = named ? reason : path + ": " + reason;
  } catch (CException* e) {
    problem = e->GetErrorMessage().str();
    e->Delete();
  }
  return nullptr;
}

}  // namespace evtkit::sources
