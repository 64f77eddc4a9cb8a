/*
 * Builds the text of the class library's exceptions and raises them. The AfxThrow functions throw
 * pointers, so a handler catches by pointer and ends with Delete rather than a plain delete.
 * Archive and file exceptions keep a cause code, a file name and some detail, and turn these into
 * text only when GetErrorMessage is called.
 */
#include "classlib/cexception.h"

#include <cstring>

CException::~CException() = default;

void CException::Delete() {
  // Objects not made with new, such as the static one below, must have m_bAutoDelete clear. After
  // this call the caller must not touch the exception again.
  if (m_bAutoDelete) delete this;
}

CString CException::GetErrorMessage() const { return CString("unknown error"); }

CString CMemoryException::GetErrorMessage() const { return CString("out of memory"); }

namespace {
const char* ArchiveCauseText(int cause) {
  switch (cause) {
    case CArchiveException::none: return "no error";
    case CArchiveException::generic: return "the archive is malformed";
    case CArchiveException::readOnly: return "the archive was opened for loading and cannot be written";
    case CArchiveException::endOfFile: return "the archive ends early";
    case CArchiveException::writeOnly: return "the archive was opened for storing and cannot be read";
    case CArchiveException::badIndex: return "an object or class reference is out of range";
    case CArchiveException::badClass: return "an object of an unknown or unexpected class";
    case CArchiveException::badSchema: return "an object with an unsupported schema";
    // The cause is a plain int, so a value outside the enumeration still yields text.
    default: return "unknown archive error";
  }
}

const char* FileCauseText(int cause) {
  switch (cause) {
    case CFileException::none: return "no error";
    case CFileException::fileNotFound: return "file not found";
    case CFileException::badPath: return "bad path";
    case CFileException::accessDenied: return "access denied";
    case CFileException::invalidFile: return "invalid file";
    case CFileException::badSeek: return "bad seek";
    case CFileException::hardIO: return "input/output error";
    case CFileException::diskFull: return "disk full";
    case CFileException::endOfFile: return "end of file";
    default: return "file error";
  }
}
}  // namespace

// A null name or detail becomes an empty string, which GetErrorMessage then leaves out along with
// its punctuation.
CArchiveException::CArchiveException(int cause, const char* archiveName, const char* detail)
    : m_cause(cause), m_strFileName(archiveName ? archiveName : ""), m_strDetail(detail ? detail : "") {}

CString CArchiveException::GetErrorMessage() const {
  CString text;
  if (!m_strFileName.IsEmpty()) text = m_strFileName + ": ";
  text += ArchiveCauseText(m_cause);
  // Name "a.dat", cause endOfFile and detail "offset 12: a value" give "a.dat: the archive ends
  // early (offset 12: a value)".
  if (!m_strDetail.IsEmpty()) text += CString(" (") + m_strDetail + ")";
  return text;
}

CFileException::CFileException(int cause, long osError, const char* fileName)
    : m_cause(cause), m_lOsError(osError), m_strFileName(fileName ? fileName : "") {}

CString CFileException::GetErrorMessage() const {
  CString text;
  if (!m_strFileName.IsEmpty()) text = m_strFileName + ": ";
  text += FileCauseText(m_cause);
  // Zero or a negative m_lOsError adds no system text. The CString wrapper is required, since two
  // char pointers cannot be added.
  if (m_lOsError > 0) text += CString(" (") + std::strerror(static_cast<int>(m_lOsError)) + ")";
  return text;
}

void AfxThrowMemoryException() {
  // Thrown without allocating: memory is what ran out.
  static CMemoryException s_memoryException;
  // Every throw hands out the same object, so it must outlive each handler.
  throw &s_memoryException;
}

void AfxThrowArchiveException(int cause, const char* archiveName) {
  throw new CArchiveException(cause, archiveName);
}

void AfxThrowArchiveException(int cause, const char* archiveName, const char* detail) {
  throw new CArchiveException(cause, archiveName, detail);
}

void AfxThrowFileException(int cause, long osError, const char* fileName) {
  throw new CFileException(cause, osError, fileName);
}
