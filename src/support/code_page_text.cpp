#include "support/code_page_text.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "support/ascii.h"
#include "support/code_page_holes.h"
#include "support/byte_reader.h"
#include "support/utf16_narrowing.h"

namespace evtkit::win32 {
namespace {

constexpr UINT kFallbackCodePage = 1252;

std::string IconvName(UINT codePage) {
  switch (codePage) {
    case 65001: return "UTF-8";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    default: break;
  }
  if (codePage >= 28591 && codePage <= 28606) return "ISO-8859-" + std::to_string(codePage - 28590);
  return "CP" + std::to_string(codePage);
}

// One open descriptor per direction and code page, per thread (iconv_t carries state).
class Converters {
 public:
  ~Converters() {
    for (auto& [key, cd] : open_)
      if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
  iconv_t Get(UINT codePage, bool toAnsi) {
    auto key = std::make_pair(codePage, toAnsi);
    auto found = open_.find(key);
    if (found != open_.end()) return found->second;
    std::string name = IconvName(codePage);
    iconv_t cd = toAnsi ? iconv_open(name.c_str(), "UTF-16LE") : iconv_open("UTF-16LE", name.c_str());
    open_.emplace(key, cd);
    return cd;
  }

 private:
  std::map<std::pair<UINT, bool>, iconv_t> open_;
};

// The thread's descriptors. Tables of the library that are torn down after the thread's own
// objects may still convert text: they then get descriptors of their own for the moment.
thread_local Converters* t_converters = nullptr;
struct ConvertersOwner {
  ConvertersOwner() { t_converters = &converters; }
  ~ConvertersOwner() { t_converters = nullptr; }
  Converters converters;
};

class ConverterLease {
 public:
  ConverterLease(UINT codePage, bool toAnsi) : codePage_(codePage) {
    thread_local ConvertersOwner owner;
    Converters* converters = t_converters;
    if (!converters) {
      temporary_ = std::make_unique<Converters>();
      converters = temporary_.get();
    }
    cd_ = converters->Get(codePage, toAnsi);
    if (cd_ == reinterpret_cast<iconv_t>(-1) && codePage != kFallbackCodePage) {
      cd_ = converters->Get(kFallbackCodePage, toAnsi);
      codePage_ = kFallbackCodePage;
    }
  }
  iconv_t Get() const { return cd_; }
  // The code page converted in: the one asked for, or 1252 in its place.
  UINT CodePage() const { return codePage_; }

 private:
  std::unique_ptr<Converters> temporary_;
  iconv_t cd_;
  UINT codePage_ = 0;
};

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The ANSI code pages whose bytes are read through a table of their own: one character per
// byte, as Windows reads them, without the composing of base letters and marks that iconv's
// converters of 1255 and 1258 do. kNoCharacter stands for a byte that no table maps.
constexpr char16_t kNoCharacter = 0xFFFF;
constexpr UINT kTabledCodePages[] = {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};

using ByteTable = std::array<char16_t, 256>;

ByteTable BuildByteTable(UINT codePage) {
  ByteTable table;
  table.fill(kNoCharacter);
  iconv_t cd = iconv_open("UTF-16LE", IconvName(codePage).c_str());
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    if (auto hole = HoleCharacter(codePage, byte)) {
      table[b] = *hole;
      continue;
    }
    if (b < 0x80) {
      table[b] = static_cast<char16_t>(b);
      continue;
    }
    if (cd == reinterpret_cast<iconv_t>(-1)) continue;
    char in = static_cast<char>(byte);
    char* inPtr = &in;
    std::size_t inLeft = 1;
    char out[16];
    char* outPtr = out;
    std::size_t outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) continue;
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);  // a letter held back for a mark that may follow
    if (outPtr - out == 2) table[b] = static_cast<char16_t>(support::LoadLe16(reinterpret_cast<std::uint8_t*>(out)));
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  return table;
}

// The table of the code page, or null for one that is read through iconv.
const ByteTable* ByteTableOf(UINT codePage) {
  static std::once_flag built[std::size(kTabledCodePages)];
  static ByteTable tables[std::size(kTabledCodePages)];
  for (std::size_t i = 0; i < std::size(kTabledCodePages); ++i) {
    if (kTabledCodePages[i] != codePage) continue;
    std::call_once(built[i], [&] { tables[i] = BuildByteTable(codePage); });
    return &tables[i];
  }
  return nullptr;
}

}  // namespace

std::u16string Utf16FromBytes(const std::uint8_t* bytes, std::size_t byteCount) {
  std::u16string text(byteCount / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(support::LoadLe16(bytes + 2 * i));
  return text;
}

std::size_t CopyDirectUtf16Le(const std::uint8_t* in, std::size_t maxUnits, UINT codePage, char* out,
                              bool* terminated) {
  *terminated = false;
  // The ASCII run first, many units at a time; where a unit stops it, the loop below tells a
  // NUL from a unit above ASCII, which it copies if the code page holds it as it stands.
  std::size_t i = support::NarrowAsciiUntilNul(in, maxUnits, out);
  const bool latin = codePage == 1252 || codePage == 28591;
  for (; i < maxUnits; ++i) {
    const char16_t unit = static_cast<char16_t>(support::LoadLe16(in + 2 * i));
    if (unit == 0) {
      *terminated = true;
      break;
    }
    if (unit >= 0x80 && !(latin && unit >= 0xA0 && unit <= 0xFF)) break;
    out[i] = static_cast<char>(unit);
  }
  return i;
}

std::string AnsiFromUtf16(std::u16string_view text, UINT codePage) {
  // ASCII text (the common case: message texts, names) is copied in one pass; any other goes
  // through iconv whole.
  std::string out(text.size(), '\0');
  if (support::NarrowAscii(text.data(), text.size(), out.data()) == text.size()) return out;
  out.clear();
  out.reserve(text.size());
  ConverterLease lease(codePage, true);
  iconv_t cd = lease.Get();
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // Little-endian bytes for iconv, whatever the host's byte order.
  std::string input;
  input.resize(text.size() * 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    input[2 * i] = static_cast<char>(text[i] & 0xFF);
    input[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  char* in = input.data();
  std::size_t inLeft = input.size();
  char buffer[1024];
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    std::size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    if (result != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // A character the code page lacks (or a lone surrogate): one "?" for the character; a hole
    // of the code page that Windows' table fills, its byte.
    std::size_t skip = 2;
    std::size_t unitIndex = static_cast<std::size_t>(in - input.data()) / 2;
    if (auto byte = HoleByte(lease.CodePage(), text[unitIndex])) {
      out.push_back(static_cast<char>(*byte));
      in += skip;
      inLeft -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    if (IsHighSurrogate(text[unitIndex]) && unitIndex + 1 < text.size() && IsLowSurrogate(text[unitIndex + 1]))
      skip = 4;
    skip = std::min(skip, inLeft);
    out.push_back('?');
    in += skip;
    inLeft -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush any shift state (stateful code pages).
  char* outPtr = buffer;
  std::size_t outLeft = sizeof buffer;
  iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
  return out;
}

std::string AnsiFromUtf16Bytes(const std::uint8_t* bytes, std::size_t byteCount, UINT codePage) {
  return AnsiFromUtf16(Utf16FromBytes(bytes, byteCount), codePage);
}

std::u16string Utf16FromAnsi(std::string_view text, UINT codePage) {
  std::u16string out;
  out.reserve(text.size());
  if (support::IsAscii(text)) {
    for (unsigned char c : text) out.push_back(c);
    return out;
  }
  ConverterLease lease(codePage, false);
  if (const ByteTable* table = ByteTableOf(lease.CodePage())) {
    for (unsigned char c : text) {
      char16_t character = (*table)[c];
      if (character == kNoCharacter) {
        character = u'\uFFFD';
        NoteUnmappedByte(lease.CodePage(), c);
      }
      out.push_back(character);
    }
    return out;
  }
  iconv_t cd = lease.Get();
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (unsigned char c : text) out.push_back(c);
    return out;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string input(text);
  char* in = input.data();
  std::size_t inLeft = input.size();
  char buffer[1024];
  auto appendUnits = [&](const char* from, std::size_t bytes) {
    for (std::size_t i = 0; i + 1 < bytes; i += 2)
      out.push_back(static_cast<char16_t>(support::LoadLe16(reinterpret_cast<const std::uint8_t*>(from + i))));
  };
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    std::size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    appendUnits(buffer, static_cast<std::size_t>(outPtr - buffer));
    if (result != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // A byte the code page leaves undefined: the character that Windows' table gives it, or
    // U+FFFD, reported, where no table here names one. Never nothing.
    const auto byte = static_cast<unsigned char>(*in);
    if (auto character = HoleCharacter(lease.CodePage(), byte)) {
      out.push_back(*character);
    } else {
      out.push_back(u'\uFFFD');
      NoteUnmappedByte(lease.CodePage(), byte);
    }
    ++in;
    --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

std::string Utf8FromAnsi(std::string_view text, UINT codePage) {
  if (support::IsAscii(text)) return std::string(text);
  return Utf8FromUtf16(Utf16FromAnsi(text, codePage));
}

std::string AnsiFromUtf8(std::string_view text, UINT codePage) {
  if (support::IsAscii(text)) return std::string(text);
  return AnsiFromUtf16(Utf16FromUtf8(text), codePage);
}

std::string Utf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      c = 0x10000 + ((static_cast<char32_t>(text[i]) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string Utf16FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    char32_t c = 0xFFFD;
    std::size_t length = 1;
    if (lead < 0x80) {
      c = lead;
    } else {
      std::size_t expected = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
      if (expected != 0 && i + expected <= text.size()) {
        char32_t value = lead & (expected == 2 ? 0x1F : expected == 3 ? 0x0F : 0x07);
        bool valid = true;
        for (std::size_t k = 1; k < expected; ++k) {
          unsigned char next = static_cast<unsigned char>(text[i + k]);
          if ((next & 0xC0) != 0x80) {
            valid = false;
            break;
          }
          value = (value << 6) | (next & 0x3F);
        }
        char32_t minimum = expected == 2 ? 0x80 : expected == 3 ? 0x800 : 0x10000;
        if (valid && value >= minimum && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF)) {
          c = value;
          length = expected;
        }
      }
    }
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += length;
  }
  return out;
}

bool IsCodePageSupported(UINT codePage) {
  std::string name = IconvName(codePage);
  iconv_t cd = iconv_open(name.c_str(), "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

}  // namespace evtkit::win32
