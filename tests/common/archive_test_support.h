#pragma once
// Helpers for the archive tests: archives in memory, byte vectors, and the cause of the
// archive exception that a step raises.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "classlib/carchive.h"
#include "classlib/cfile.h"

namespace evtkit::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

inline Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes StoreToMemory(const std::function<void(CArchive&)>& store) {
  CMemFile file;
  CArchive archive(&file, CArchive::store);
  store(archive);
  archive.Close();
  return file.GetData();
}

inline void LoadFromMemory(const Bytes& bytes, const std::function<void(CArchive&)>& load) {
  CMemFile file(bytes.data(), static_cast<UINT>(bytes.size()));
  CArchive archive(&file, CArchive::load);
  load(archive);
}

// The same from a file: the bytes are written to a file of their own, which is loaded
// through a file-backed archive and removed afterwards.
inline void LoadFromFile(const Bytes& bytes, const std::function<void(CArchive&)>& load) {
  std::string pattern = (std::filesystem::temp_directory_path() / "evtkit-archive-XXXXXX").string();
  char* path = pattern.data();
  const int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("cannot create a temporary archive file");
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  struct Remove {
    const char* path;
    ~Remove() { std::remove(path); }
  } remove{path};
  if (!written) throw std::runtime_error("cannot write the temporary archive file");
  CFile file(path, CFile::modeRead);
  CArchive archive(&file, CArchive::load);
  load(archive);
}

// The cause of the CArchiveException that `step` raises; -1 when it raises none.
struct ArchiveFailure {
  int cause = -1;
  std::string fileName;
  std::string detail;
};

inline ArchiveFailure FailureOf(const std::function<void()>& step) {
  ArchiveFailure failure;
  try {
    step();
  } catch (CArchiveException* e) {
    failure.cause = e->m_cause;
    failure.fileName = e->m_strFileName.str();
    failure.detail = e->m_strDetail.str();
    e->Delete();
  }
  return failure;
}

}  // namespace evtkit::test
