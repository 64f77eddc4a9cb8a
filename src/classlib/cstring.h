#pragma once
// CString: single-byte text in the ANSI code page, a value type with the class library's
// operations.
#include <cstddef>
#include <string>
#include <string_view>

#include "classlib/memory/allocation.h"
#include "support/export.h"
#include "win32/win32_types.h"

class EVTKIT_API CString {
 public:
  // Several per record: from the object pool.
  EVTKIT_OBJECT_ALLOCATION

  CString() = default;
  CString(const CString& other) = default;
  CString(CString&& other) noexcept = default;
  CString(const char* text);  // NOLINT: implicit, as in the class library; null is empty
  CString(const char* text, int length);
  CString(char ch, int repeat = 1);
  CString(std::string_view text);  // NOLINT
  ~CString();

  CString& operator=(const CString& other);
  CString& operator=(CString&& other) noexcept;
  CString& operator=(const char* text);
  CString& operator=(char ch);

  int GetLength() const { return static_cast<int>(text_.size()); }
  bool IsEmpty() const { return text_.empty(); }
  void Empty() { text_.clear(); }
  char GetAt(int index) const;
  void SetAt(int index, char ch);
  char operator[](int index) const { return GetAt(index); }
  operator const char*() const { return text_.c_str(); }  // NOLINT
  const char* GetString() const { return text_.c_str(); }
  // The text as a standard string, for code of our own.
  const std::string& str() const { return text_; }
  std::string_view view() const { return text_; }

  CString& operator+=(const CString& other);
  CString& operator+=(const char* text);
  CString& operator+=(char ch);
  EVTKIT_API friend CString operator+(const CString& a, const CString& b);
  EVTKIT_API friend CString operator+(const CString& a, const char* b);
  EVTKIT_API friend CString operator+(const char* a, const CString& b);
  EVTKIT_API friend CString operator+(const CString& a, char b);

  // Exact, byte-for-byte comparison: <0, 0, >0.
  int Compare(const char* other) const;
  // Case-insensitive comparison in the ANSI code page, aware of double-byte characters.
  int CompareNoCase(const char* other) const;
  int Collate(const char* other) const { return Compare(other); }

  CString Mid(int first) const;
  CString Mid(int first, int count) const;
  CString Left(int count) const;
  CString Right(int count) const;
  // The leading run of characters that are in (SpanIncluding) or not in (SpanExcluding) the set.
  CString SpanIncluding(const char* charSet) const;
  CString SpanExcluding(const char* charSet) const;

  int Find(char ch) const { return Find(ch, 0); }
  int Find(char ch, int start) const;
  int Find(const char* sub) const { return Find(sub, 0); }
  int Find(const char* sub, int start) const;
  int ReverseFind(char ch) const;
  int FindOneOf(const char* charSet) const;

  CString& MakeUpper();
  CString& MakeLower();
  CString& TrimLeft();
  CString& TrimRight();
  CString& TrimLeft(char target);
  CString& TrimRight(char target);
  int Replace(const char* old, const char* replacement);
  int Replace(char old, char replacement);
  int Remove(char ch);
  int Insert(int index, const char* text);
  int Delete(int index, int count = 1);

  // printf-style formatting; the format always comes from the program, never from data.
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Loads a text of the string tables (the library's own and any the host registers).
  BOOL LoadString(UINT id);

  // Direct access to the characters, as the class library offers it.
  char* GetBuffer(int minLength);
  char* GetBufferSetLength(int length);
  void ReleaseBuffer(int newLength = -1);

 private:
  std::string text_;
};

EVTKIT_API bool operator==(const CString& a, const CString& b);
EVTKIT_API bool operator==(const CString& a, const char* b);
EVTKIT_API bool operator==(const char* a, const CString& b);
EVTKIT_API bool operator!=(const CString& a, const CString& b);
EVTKIT_API bool operator!=(const CString& a, const char* b);
EVTKIT_API bool operator!=(const char* a, const CString& b);
EVTKIT_API bool operator<(const CString& a, const CString& b);
EVTKIT_API bool operator>(const CString& a, const CString& b);
EVTKIT_API bool operator<=(const CString& a, const CString& b);
EVTKIT_API bool operator>=(const CString& a, const CString& b);

namespace evtkit::classlib {
// Case-insensitive comparison of two texts in the ANSI code page (single-byte code pages fold
// their letters; double-byte lead bytes and their trail bytes compare exactly).
EVTKIT_API int CompareNoCaseAnsi(std::string_view a, std::string_view b);
// Registers the code page that case folding follows (the local machine's ACP; 1252 by default).
EVTKIT_API void SetCaseFoldingCodePage(UINT codePage);
}  // namespace evtkit::classlib
