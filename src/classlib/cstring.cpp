/*
 * Implements the text operations on top of one std::string member. Operations that may grow the
 * text run through Guarded or GuardedText, which turn the standard library's allocation errors
 * into the class library's exception. Positions and counts are checked or clamped before they are
 * converted to unsigned sizes, so a negative int never becomes a huge one. Writing through
 * GetBuffer bypasses this bookkeeping, and ReleaseBuffer must follow to set the length again.
 */
#include "classlib/cstring.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "classlib/cexception.h"
#include "classlib/memory/object_pool.h"
#include "classlib/string_table.h"
#include "support/ascii.h"

namespace {
// Standard-library allocation failures reach callers as the class library's memory exception.
template <typename Operation>
void Guarded(Operation operation) {
  try {
    operation();
  } catch (const std::bad_alloc&) {
    AfxThrowMemoryException();
  } catch (const std::length_error&) {
    // The string throws this for a size above its maximum, before it tries to allocate; callers
    // see the same exception for both cases.
    AfxThrowMemoryException();
  }
}

// AllocateObject chooses the pool by size, so without this check a CString that changed size would
// still compile but no longer come from the pool.
static_assert(sizeof(CString) == evtkit::classlib::kObjectSlotSize, "a CString fills one slot of the object pool");

// The constructors build their text in place: one step, and a buffer of the text's exact
// length (an assignment to the empty string would round a short text's buffer up to twice the
// inline capacity).
template <typename... Arguments>
std::string GuardedText(Arguments&&... arguments) {
  try {
    return std::string(std::forward<Arguments>(arguments)...);
  } catch (const std::bad_alloc&) {
    AfxThrowMemoryException();
  } catch (const std::length_error&) {
    AfxThrowMemoryException();
  }
}

// The upper bound is applied first, so low wins if the bounds ever cross.
int Clamp(int value, int low, int high) { return std::max(low, std::min(value, high)); }
}  // namespace

CString::CString(const char* text) : text_(text ? GuardedText(text) : std::string()) {}

// Copies exactly length characters, embedded nulls included, so that many must be readable at
// text. A zero or negative length gives an empty text.
CString::CString(const char* text, int length)
    : text_(text && length > 0 ? GuardedText(text, static_cast<std::size_t>(length)) : std::string()) {}

CString::CString(char ch, int repeat)
    : text_(repeat > 0 ? GuardedText(static_cast<std::size_t>(repeat), ch) : std::string()) {}

CString::CString(std::string_view text) : text_(GuardedText(text.data(), text.size())) {}

CString::~CString() = default;

CString& CString::operator=(const CString& other) {
  if (this != &other) Guarded([&] { text_ = other.text_; });
  return *this;
}

CString& CString::operator=(CString&& other) noexcept {
  text_ = std::move(other.text_);
  return *this;
}

CString& CString::operator=(const char* text) {
  Guarded([&] {
    if (!text)
      text_.clear();
    else
      text_ = std::string(text);  // a copy first: text may point into this string
  });
  return *this;
}

CString& CString::operator=(char ch) {
  Guarded([&] { text_.assign(1, ch); });
  return *this;
}

// An index outside the text, the length itself included, yields a null character.
char CString::GetAt(int index) const {
  if (index < 0 || index >= GetLength()) return '\0';
  return text_[static_cast<std::size_t>(index)];
}

// Replaces existing characters only: an index outside the text is ignored, and the text never
// grows.
void CString::SetAt(int index, char ch) {
  if (index >= 0 && index < GetLength()) text_[static_cast<std::size_t>(index)] = ch;
}

CString& CString::operator+=(const CString& other) {
  Guarded([&] { text_ += other.text_; });
  return *this;
}

CString& CString::operator+=(const char* text) {
  // Appending from a temporary copy lets text point into this string's own buffer.
  if (text) Guarded([&] { text_ += std::string(text); });
  return *this;
}

CString& CString::operator+=(char ch) {
  Guarded([&] { text_ += ch; });
  return *this;
}

CString operator+(const CString& a, const CString& b) {
  CString result(a);
  result += b;
  return result;
}

// A null b adds nothing, because operator+= ignores it.
CString operator+(const CString& a, const char* b) {
  CString result(a);
  result += b;
  return result;
}

CString operator+(const char* a, const CString& b) {
  CString result(a);
  result += b;
  return result;
}

CString operator+(const CString& a, char b) {
  CString result(a);
  result += b;
  return result;
}

// Reduces strcmp's result to -1, 0 or 1, since strcmp promises only the sign. The comparison ends
// at the first null character, and a null other counts as empty.
int CString::Compare(const char* other) const {
  int result = std::strcmp(text_.c_str(), other ? other : "");
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

int CString::CompareNoCase(const char* other) const {
  return evtkit::classlib::CompareNoCaseAnsi(text_, other ? std::string_view(other) : std::string_view());
}

// Passes the whole length as the count and lets the other form cut it to what follows first.
CString CString::Mid(int first) const { return Mid(first, GetLength()); }

// Clamps first before count, because the room for count depends on it. On "abcdef", Mid(4, 10)
// keeps first at 4 and cuts count to 2, giving "ef"; Mid(-2, 3) starts at 0 and gives "abc".
CString CString::Mid(int first, int count) const {
  first = Clamp(first, 0, GetLength());
  count = Clamp(count, 0, GetLength() - first);
  return CString(std::string_view(text_).substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count)));
}

CString CString::Left(int count) const { return Mid(0, count); }

CString CString::Right(int count) const {
  // Clamping before the subtraction keeps it from overflowing on an extreme negative count.
  count = Clamp(count, 0, GetLength());
  return Mid(GetLength() - count, count);
}

CString CString::SpanIncluding(const char* charSet) const {
  return Left(static_cast<int>(std::strspn(text_.c_str(), charSet ? charSet : "")));
}

// A null set excludes nothing, so the text is returned up to its first null character;
// SpanIncluding returns an empty text in that case.
CString CString::SpanExcluding(const char* charSet) const {
  return Left(static_cast<int>(std::strcspn(text_.c_str(), charSet ? charSet : "")));
}

int CString::Find(char ch, int start) const {
  if (start < 0 || start >= GetLength()) return -1;
  auto found = text_.find(ch, static_cast<std::size_t>(start));
  return found == std::string::npos ? -1 : static_cast<int>(found);
}

int CString::Find(const char* sub, int start) const {
  // Unlike the character search, start may equal the length, where only an empty sub can match:
  // Find("", 3) on "abc" returns 3.
  if (!sub || start < 0 || start > GetLength()) return -1;
  auto found = text_.find(sub, static_cast<std::size_t>(start));
  return found == std::string::npos ? -1 : static_cast<int>(found);
}

int CString::ReverseFind(char ch) const {
  auto found = text_.rfind(ch);
  return found == std::string::npos ? -1 : static_cast<int>(found);
}

// Returns the first position holding any character of the set; a null or empty set gives -1.
int CString::FindOneOf(const char* charSet) const {
  auto found = text_.find_first_of(charSet ? charSet : "");
  return found == std::string::npos ? -1 : static_cast<int>(found);
}

CString& CString::MakeUpper() {
  for (auto& ch : text_) ch = evtkit::support::AsciiUpper(ch);
  return *this;
}

CString& CString::MakeLower() {
  for (auto& ch : text_) ch = evtkit::support::AsciiLower(ch);
  return *this;
}

namespace {
// A fixed list keeps trimming independent of the locale and avoids std::isspace, which is
// undefined for negative char values.
bool IsSpace(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\v' || ch == '\f'; }
}  // namespace

CString& CString::TrimLeft() {
  // Counts first and erases once, so the remaining text is moved a single time.
  std::size_t n = 0;
  while (n < text_.size() && IsSpace(text_[n])) ++n;
  text_.erase(0, n);
  return *this;
}

CString& CString::TrimRight() {
  while (!text_.empty() && IsSpace(text_.back())) text_.pop_back();
  return *this;
}

CString& CString::TrimLeft(char target) {
  std::size_t n = 0;
  while (n < text_.size() && text_[n] == target) ++n;
  text_.erase(0, n);
  return *this;
}

CString& CString::TrimRight(char target) {
  while (!text_.empty() && text_.back() == target) text_.pop_back();
  return *this;
}

int CString::Replace(const char* old, const char* replacement) {
  // An empty pattern would match without advancing pos, and the loop would never end.
  if (!old || !*old) return 0;
  // A null replacement becomes empty, which deletes the matches.
  std::string from(old), to(replacement ? replacement : "");
  int count = 0;
  Guarded([&] {
    std::string result;
    std::size_t pos = 0;
    for (;;) {
      auto found = text_.find(from, pos);
      if (found == std::string::npos) break;
      result.append(text_, pos, found - pos);
      result += to;
      // Searching resumes after the match in the old text, so replacements are not scanned again:
      // "aa" to "a" in "aaaa" matches at 0 and 2 and gives "aa" with a count of 2.
      pos = found + from.size();
      ++count;
    }
    result.append(text_, pos, std::string::npos);
    // The text changes only once the result is complete, so an allocation failure in the loop
    // leaves it as it was.
    text_ = std::move(result);
  });
  return count;
}

int CString::Replace(char old, char replacement) {
  int count = 0;
  for (auto& ch : text_)
    if (ch == old) {
      ch = replacement;
      ++count;
    }
  return count;
}

int CString::Remove(char ch) {
  auto before = text_.size();
  // std::remove packs the kept characters to the front, and erase then cuts off the leftover tail.
  text_.erase(std::remove(text_.begin(), text_.end(), ch), text_.end());
  return static_cast<int>(before - text_.size());
}

int CString::Insert(int index, const char* text) {
  // A negative index inserts at the front and one past the end appends.
  index = Clamp(index, 0, GetLength());
  if (text) Guarded([&] { text_.insert(static_cast<std::size_t>(index), text); });
  return GetLength();
}

// An index outside the text or a count below 1 deletes nothing; either way the resulting length is
// returned.
int CString::Delete(int index, int count) {
  if (index >= 0 && index < GetLength() && count > 0)
    text_.erase(static_cast<std::size_t>(index), static_cast<std::size_t>(std::min(count, GetLength() - index)));
  return GetLength();
}

namespace {
// Formats in two passes, one to measure and one to write. The first works on a copy of args,
// because vsnprintf uses up the list it is given.
void AppendFormatted(std::string& out, const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  int needed = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // A formatting error or an empty result leaves out unchanged.
  if (needed <= 0) return;
  std::size_t start = out.size();
  // The extra character holds the terminator that vsnprintf writes and is dropped afterwards:
  // appending "42" to "ab" resizes to 5, then to 4.
  Guarded([&] { out.resize(start + static_cast<std::size_t>(needed) + 1); });
  std::vsnprintf(out.data() + start, static_cast<std::size_t>(needed) + 1, format, args);
  out.resize(start + static_cast<std::size_t>(needed));
}
}  // namespace

void CString::Format(const char* format, ...) {
  // Building the result apart from text_ lets an argument point to this string's current
  // characters.
  std::string result;
  va_list args;
  va_start(args, format);
  AppendFormatted(result, format, args);
  va_end(args);
  text_ = std::move(result);
}

void CString::AppendFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendFormatted(text_, format, args);
  va_end(args);
}

// An unknown id returns FALSE and keeps the current text.
BOOL CString::LoadString(UINT id) {
  const char* text = evtkit::classlib::FindStringResource(id);
  if (!text) return FALSE;
  *this = text;
  return TRUE;
}

char* CString::GetBuffer(int minLength) {
  // Extends with null characters but never shrinks, so the length stays at minLength until
  // ReleaseBuffer corrects it.
  if (minLength > GetLength()) Guarded([&] { text_.resize(static_cast<std::size_t>(minLength)); });
  return text_.data();
}

char* CString::GetBufferSetLength(int length) {
  Guarded([&] { text_.resize(static_cast<std::size_t>(std::max(length, 0))); });
  return text_.data();
}

// A negative length cuts at the first null character: after GetBuffer(10) and writing "abc" with
// its terminator, the length becomes 3. Any other length can shorten the text but not extend it.
void CString::ReleaseBuffer(int newLength) {
  if (newLength < 0)
    text_.resize(std::strlen(text_.c_str()));
  else
    text_.resize(std::min(static_cast<std::size_t>(newLength), text_.size()));
}

// Compares the full lengths, embedded nulls included, whereas the forms that go through Compare
// stop at the first null.
bool operator==(const CString& a, const CString& b) { return a.str() == b.str(); }
bool operator==(const CString& a, const char* b) { return a.Compare(b) == 0; }
bool operator==(const char* a, const CString& b) { return b.Compare(a) == 0; }
bool operator!=(const CString& a, const CString& b) { return !(a == b); }
bool operator!=(const CString& a, const char* b) { return !(a == b); }
bool operator!=(const char* a, const CString& b) { return !(a == b); }
bool operator<(const CString& a, const CString& b) { return a.Compare(b) < 0; }
bool operator>(const CString& a, const CString& b) { return a.Compare(b) > 0; }
bool operator<=(const CString& a, const CString& b) { return a.Compare(b) <= 0; }
bool operator>=(const CString& a, const CString& b) { return a.Compare(b) >= 0; }
