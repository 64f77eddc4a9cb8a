#pragma once
// The message formatter: a message of a module's message table, of the system message table or
// of a caller's string, with its insert sequences expanded, in single-byte text.
//
// Insert sequences: %1 ... %99 (an argument), %n!spec! (an argument shaped by a printf-style
// spec, applied here to the argument as text: flags, width, precision; never handed to the C
// library), %0 (end of the message, no line break), %n (CR LF), %r (CR), %t (tab), "% " (space),
// %. (full stop), %! (exclamation mark), %% (percent sign). An insert whose number lies beyond
// the arguments is kept as its literal text. Line breaks of the message text are written as
// CR LF, the last one included. Every read of the message text is bounds-checked.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "win32/win32_types.h"

// Formats a message. With FORMAT_MESSAGE_ARGUMENT_ARRAY, `arguments` is an array of pointers to
// NUL-terminated texts (cast to va_list*), read as far as the message refers to it; without it,
// a va_list of such pointers. Returns the length of the text written (without its NUL), or 0
// with the reason in GetLastError: ERROR_INSUFFICIENT_BUFFER when the text and its NUL do not
// fit `size` bytes (or 64 KiB), ERROR_MORE_DATA when an allocated text would exceed 128 KiB,
// ERROR_MR_MID_NOT_FOUND, ERROR_RESOURCE_LANG_NOT_FOUND,
// ERROR_RESOURCE_TYPE_NOT_FOUND, ERROR_INVALID_PARAMETER, ERROR_NOACCESS for a null argument.
// The text is expanded straight into `buffer`: after a failed expansion it holds part of it.
// With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is a char** that receives a LocalAlloc'd text
// of at least `size` bytes, which the caller releases with LocalFree.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                                DWORD size, va_list* arguments);

// Memory that the formatter allocates for its caller.
constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_ZEROINIT = 0x0040;
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;
HLOCAL LocalAlloc(UINT flags, std::size_t bytes);
// Returns null on success, the memory itself when it was not a local allocation.
HLOCAL LocalFree(HLOCAL memory);

namespace evtkit::win32 {

// An array of text pointers in the form that FORMAT_MESSAGE_ARGUMENT_ARRAY takes it.
inline va_list* AsArgumentArray(const char* const* texts) {
  return reinterpret_cast<va_list*>(const_cast<char**>(texts));
}

// The largest text the formatter writes into a caller's buffer, and into one that it
// allocates, their NUL included.
constexpr std::size_t kMaxFormattedMessage = 64 * 1024;
constexpr std::size_t kMaxAllocatedMessage = 128 * 1024;

// FormatMessageA with the arguments as a bounded list of texts: an insert beyond the list is
// kept as its literal text, and nothing outside the texts given is read (what
// FORMAT_MESSAGE_ARGUMENT_ARRAY does with an array of string pointers, bounded).
EVTKIT_INTERNAL DWORD FormatMessageWithStrings(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                                               LPSTR buffer, DWORD size, std::span<const std::string_view> arguments);

// Where the arguments of an expansion come from.
class MessageArguments {
 public:
  enum class Fetch { kAvailable, kBeyond, kFault };
  virtual ~MessageArguments() = default;
  // Argument `index` (0 serves %1).
  virtual Fetch Get(unsigned index, std::string_view& text) = 0;
  // The first arguments, up to `count` of them, each of which Get would give as available, in
  // one step; arguments from the span's end on are asked of Get. None by default.
  virtual std::span<const std::string_view> Leading(unsigned count) {
    (void)count;
    return {};
  }
};

// The highest argument index that an expansion asks for: %99 with a width and a precision taken
// from arguments ("%99!*.*s!") reads three arguments from index 98 on.
constexpr unsigned kMaxArgumentIndex = 100;

// FormatMessageA with the arguments from a source of the caller's.
EVTKIT_INTERNAL DWORD FormatMessageWithArguments(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                                                 LPSTR buffer, DWORD size, MessageArguments& arguments);

// Expands the insert sequences of a message text into `out`. `maxWidth` is the low byte of the
// flags: 0 keeps the text's line breaks, FORMAT_MESSAGE_MAX_WIDTH_MASK turns them into spaces,
// any other value also wraps lines at that width. Returns ERROR_SUCCESS, ERROR_INSUFFICIENT_BUFFER
// when the text would exceed `limit` bytes, or ERROR_NOACCESS when an argument cannot be read.
EVTKIT_INTERNAL DWORD ExpandMessageText(std::string_view text, MessageArguments& arguments, bool ignoreInserts,
                                        unsigned maxWidth, std::size_t limit, std::string& out);
// The same into a buffer of at least `limit` bytes (no NUL written); `written` receives the
// length of the text, which on failure holds only part of it.
EVTKIT_INTERNAL DWORD ExpandMessageTextInto(std::string_view text, MessageArguments& arguments, bool ignoreInserts,
                                            unsigned maxWidth, std::size_t limit, char* buffer, std::size_t& written);

// A message text taken apart once for its commonest expansion (inserts put in, line breaks
// kept, no width limit): runs of literal text and plain inserts, so that
// expanding it again copies pieces without reading the grammar. The pieces refer to the text,
// which must outlive it.
class EVTKIT_INTERNAL CompiledMessage {
 public:
  // Nullopt when the text holds an insert with a printf-style spec, which the full expansion
  // serves.
  static std::optional<CompiledMessage> Compile(std::string_view text);
  // What ExpandMessageTextInto(text, arguments, false, 0, limit, buffer, written) returns.
  DWORD ExpandInto(MessageArguments& arguments, std::size_t limit, char* buffer, std::size_t& written) const;

 private:
  struct Piece {
    const char* data;     // the literal text; for an insert, its own text, kept when beyond the arguments
    std::uint32_t size;
    std::int32_t insert;  // the argument index; -1 for literal text
  };
  void AddLiteral(const char* data, std::size_t size);
  std::vector<Piece> pieces_;
  unsigned arguments_ = 0;  // the highest argument index of an insert, plus one
};

}  // namespace evtkit::win32
