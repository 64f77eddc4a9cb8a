#pragma once
// CFile: a file on disk with the class library's basic interface (open, read, write, seek,
// length, flush, close); failures raise CFileException naming the file. CMemFile: the same
// interface over a growable block of memory, for archives held in memory.
#include <cstdint>
#include <vector>

#include "classlib/cexception.h"
#include "classlib/cstring.h"

class EVTKIT_API CFile {
 public:
  enum OpenFlags : UINT {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeNoInherit = 0x0080,
    modeCreate = 0x1000,
    modeNoTruncate = 0x2000,
    typeText = 0x4000,
    typeBinary = 0x8000,
  };
  enum SeekPosition : UINT { begin = 0, current = 1, end = 2 };

  CFile();
  // Opens the file; a failure raises CFileException.
  CFile(const char* fileName, UINT openFlags);
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  virtual ~CFile();

  // Opens the file; on failure returns FALSE and, when given, fills `error`.
  virtual BOOL Open(const char* fileName, UINT openFlags, CFileException* error = nullptr);
  // Reads up to `count` bytes; returns how many were read (fewer only at the end of the file).
  virtual UINT Read(void* buffer, UINT count);
  virtual void Write(const void* buffer, UINT count);
  virtual std::uint64_t Seek(std::int64_t offset, UINT from);
  std::uint64_t SeekToBegin() { return Seek(0, begin); }
  std::uint64_t SeekToEnd() { return Seek(0, end); }
  virtual std::uint64_t GetPosition() const;
  virtual std::uint64_t GetLength() const;
  virtual void SetLength(std::uint64_t newLength);
  // Writes what the system holds for the file to the disk.
  virtual void Flush();
  virtual void Close();
  // Closes without raising anything.
  virtual void Abort();

  BOOL IsOpen() const { return fd_ >= 0; }
  CString GetFilePath() const { return path_; }
  virtual void SetFilePath(const char* path) { path_ = path; }
  CString GetFileName() const;

  static void Rename(const char* oldName, const char* newName);
  static void Remove(const char* fileName);

 private:
  [[noreturn]] void ThrowLastError() const;

  int fd_ = -1;
  CString path_;
};

class EVTKIT_API CMemFile : public CFile {
 public:
  explicit CMemFile(UINT growBytes = 1024);
  // A file that holds a copy of the given bytes, positioned at their start.
  CMemFile(const BYTE* buffer, UINT size, UINT growBytes = 0);
  ~CMemFile() override;

  BOOL Open(const char* fileName, UINT openFlags, CFileException* error = nullptr) override;
  UINT Read(void* buffer, UINT count) override;
  void Write(const void* buffer, UINT count) override;
  std::uint64_t Seek(std::int64_t offset, UINT from) override;
  std::uint64_t GetPosition() const override { return position_; }
  std::uint64_t GetLength() const override { return data_.size(); }
  void SetLength(std::uint64_t newLength) override;
  void Flush() override {}
  void Close() override;
  void Abort() override { Close(); }

  // The bytes the file holds.
  const std::vector<BYTE>& GetData() const { return data_; }
  std::vector<BYTE> Detach();

 private:
  std::vector<BYTE> data_;
  std::uint64_t position_ = 0;
};
