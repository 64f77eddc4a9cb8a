#include "classlib/cfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace {
int FileCauseFromErrno(int error) {
  switch (error) {
    case ENOENT: return CFileException::fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return CFileException::badPath;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return CFileException::accessDenied;
    case EMFILE:
    case ENFILE: return CFileException::tooManyOpenFiles;
    case ENOSPC:
    case EDQUOT: return CFileException::diskFull;
    case EIO: return CFileException::hardIO;
    case EINVAL:
    case ESPIPE: return CFileException::badSeek;
    default: return CFileException::generic;
  }
}

int PosixFlags(UINT openFlags) {
  int flags = O_CLOEXEC;
  switch (openFlags & 3) {
    case CFile::modeWrite: flags |= O_WRONLY; break;
    case CFile::modeReadWrite: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
  }
  if (openFlags & CFile::modeCreate) {
    flags |= O_CREAT;
    if (!(openFlags & CFile::modeNoTruncate)) flags |= O_TRUNC;
  }
  return flags;
}
}  // namespace

CFile::CFile() = default;

CFile::CFile(const char* fileName, UINT openFlags) {
  CFileException error;
  if (!Open(fileName, openFlags, &error)) throw new CFileException(error);
}

CFile::~CFile() {
  if (fd_ >= 0) ::close(fd_);
}

BOOL CFile::Open(const char* fileName, UINT openFlags, CFileException* error) {
  if (fd_ >= 0) Abort();
  path_ = fileName ? fileName : "";
  int fd = ::open(path_.GetString(), PosixFlags(openFlags), 0666);
  if (fd >= 0) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
      ::close(fd);
      fd = -1;
      errno = EISDIR;
    }
  }
  if (fd < 0) {
    if (error) *error = CFileException(FileCauseFromErrno(errno), errno, path_);
    return FALSE;
  }
  fd_ = fd;
  return TRUE;
}

void CFile::ThrowLastError() const { AfxThrowFileException(FileCauseFromErrno(errno), errno, path_); }

UINT CFile::Read(void* buffer, UINT count) {
  if (fd_ < 0) AfxThrowFileException(CFileException::invalidFile, -1, path_);
  UINT done = 0;
  while (done < count) {
    ssize_t got = ::read(fd_, static_cast<char*>(buffer) + done, count - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowLastError();
    }
    if (got == 0) break;
    done += static_cast<UINT>(got);
  }
  return done;
}

void CFile::Write(const void* buffer, UINT count) {
  if (fd_ < 0) AfxThrowFileException(CFileException::invalidFile, -1, path_);
  UINT done = 0;
  while (done < count) {
    ssize_t put = ::write(fd_, static_cast<const char*>(buffer) + done, count - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      ThrowLastError();
    }
    done += static_cast<UINT>(put);
  }
}

std::uint64_t CFile::Seek(std::int64_t offset, UINT from) {
  int whence = from == current ? SEEK_CUR : from == end ? SEEK_END : SEEK_SET;
  off_t position = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (position < 0) ThrowLastError();
  return static_cast<std::uint64_t>(position);
}

std::uint64_t CFile::GetPosition() const {
  off_t position = ::lseek(fd_, 0, SEEK_CUR);
  if (position < 0) ThrowLastError();
  return static_cast<std::uint64_t>(position);
}

std::uint64_t CFile::GetLength() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) ThrowLastError();
  return static_cast<std::uint64_t>(info.st_size);
}

void CFile::SetLength(std::uint64_t newLength) {
  if (::ftruncate(fd_, static_cast<off_t>(newLength)) != 0) ThrowLastError();
}

void CFile::Flush() {
  if (fd_ >= 0 && ::fsync(fd_) != 0 && errno != EINVAL) ThrowLastError();
}

void CFile::Close() {
  if (fd_ < 0) return;
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) ThrowLastError();
}

void CFile::Abort() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

CString CFile::GetFileName() const {
  int slash = path_.ReverseFind('/');
  return slash < 0 ? path_ : path_.Mid(slash + 1);
}

void CFile::Rename(const char* oldName, const char* newName) {
  if (std::rename(oldName, newName) != 0) AfxThrowFileException(FileCauseFromErrno(errno), errno, oldName);
}

void CFile::Remove(const char* fileName) {
  if (std::remove(fileName) != 0) AfxThrowFileException(FileCauseFromErrno(errno), errno, fileName);
}

CMemFile::CMemFile(UINT /*growBytes*/) {}

CMemFile::CMemFile(const BYTE* buffer, UINT size, UINT /*growBytes*/) {
  try {
    data_.assign(buffer, buffer + size);
  } catch (const std::bad_alloc&) {
    AfxThrowMemoryException();
  }
}

CMemFile::~CMemFile() = default;

BOOL CMemFile::Open(const char*, UINT, CFileException* error) {
  // A memory file has no name to open.
  if (error) *error = CFileException(CFileException::generic, -1, GetFilePath());
  return FALSE;
}

UINT CMemFile::Read(void* buffer, UINT count) {
  if (position_ >= data_.size()) return 0;
  std::uint64_t available = data_.size() - position_;
  UINT n = available < count ? static_cast<UINT>(available) : count;
  std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  return n;
}

void CMemFile::Write(const void* buffer, UINT count) {
  if (count == 0) return;
  try {
    if (position_ + count > data_.size()) data_.resize(position_ + count);
  } catch (const std::bad_alloc&) {
    AfxThrowMemoryException();
  }
  std::memcpy(data_.data() + position_, buffer, count);
  position_ += count;
}

std::uint64_t CMemFile::Seek(std::int64_t offset, UINT from) {
  std::int64_t base = from == current ? static_cast<std::int64_t>(position_)
                      : from == end   ? static_cast<std::int64_t>(data_.size())
                                      : 0;
  if (offset < 0 ? base < -offset : base > std::numeric_limits<std::int64_t>::max() - offset)
    AfxThrowFileException(CFileException::badSeek, -1, GetFilePath());
  position_ = static_cast<std::uint64_t>(base + offset);
  return position_;
}

void CMemFile::SetLength(std::uint64_t newLength) {
  try {
    data_.resize(newLength);
  } catch (const std::bad_alloc&) {
    AfxThrowMemoryException();
  }
  if (position_ > newLength) position_ = newLength;
}

void CMemFile::Close() {
  data_.clear();
  position_ = 0;
}

std::vector<BYTE> CMemFile::Detach() {
  std::vector<BYTE> data;
  data.swap(data_);
  position_ = 0;
  return data;
}
