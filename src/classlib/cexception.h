#pragma once
// The class library's exceptions. As in the class library, they are thrown as pointers
// (`throw AfxThrow...`) and the catcher calls Delete() when done with one.
#include "classlib/cstring.h"

class EVTKIT_API CException {
 public:
  explicit CException(bool autoDelete = true) : m_bAutoDelete(autoDelete) {}
  virtual ~CException();
  // Frees a heap-allocated exception; a static one (the memory exception) stays.
  void Delete();
  // The reason in words, for the person who sees the error.
  virtual CString GetErrorMessage() const;

 protected:
  bool m_bAutoDelete;
};

class EVTKIT_API CMemoryException : public CException {
 public:
  CMemoryException() : CException(false) {}
  CString GetErrorMessage() const override;
};

class EVTKIT_API CArchiveException : public CException {
 public:
  enum {
    none = 0,
    genericException = 1,
    generic = 1,
    readOnly = 2,
    endOfFile = 3,
    writeOnly = 4,
    badIndex = 5,
    badClass = 6,
    badSchema = 7,
  };
  explicit CArchiveException(int cause = none, const char* archiveName = nullptr, const char* detail = nullptr);
  CString GetErrorMessage() const override;

  int m_cause;
  CString m_strFileName;
  CString m_strDetail;  // what was wrong and where (offset), when known
};

class EVTKIT_API CFileException : public CException {
 public:
  enum {
    none = 0,
    genericException = 1,
    generic = 1,
    fileNotFound = 2,
    badPath = 3,
    tooManyOpenFiles = 4,
    accessDenied = 5,
    invalidFile = 6,
    removeCurrentDir = 7,
    directoryFull = 8,
    badSeek = 9,
    hardIO = 10,
    sharingViolation = 11,
    lockViolation = 12,
    diskFull = 13,
    endOfFile = 14,
  };
  explicit CFileException(int cause = none, long osError = -1, const char* fileName = nullptr);
  CString GetErrorMessage() const override;

  int m_cause;
  long m_lOsError;
  CString m_strFileName;
};

[[noreturn]] EVTKIT_API void AfxThrowMemoryException();
[[noreturn]] EVTKIT_API void AfxThrowArchiveException(int cause, const char* archiveName = nullptr);
[[noreturn]] EVTKIT_API void AfxThrowArchiveException(int cause, const char* archiveName, const char* detail);
[[noreturn]] EVTKIT_API void AfxThrowFileException(int cause, long osError = -1, const char* fileName = nullptr);
