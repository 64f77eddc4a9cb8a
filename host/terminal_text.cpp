#include "host/terminal_text.h"

#include <cstdarg>
#include <vector>

namespace evtkit::host {
namespace {

// The length of the valid UTF-8 sequence at utf8[i], or 0 when none begins there.
std::size_t SequenceLength(std::string_view utf8, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(utf8[k]); };
  const unsigned lead = byte(i);
  std::size_t length;
  unsigned low = 0x80, high = 0xBF;  // the second byte's range
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > utf8.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  return length;
}

enum class Form { kText, kQuoted, kLine };

std::string Shown(std::string_view utf8, Form form) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(utf8.size());
  auto escape = [&](unsigned value) {
    out += "\\x";
    out += kHex[(value >> 4) & 0xF];
    out += kHex[value & 0xF];
  };
  for (std::size_t i = 0; i < utf8.size();) {
    auto ch = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = SequenceLength(utf8, i);
    if (length == 0) {
      escape(ch);  // a byte of no valid sequence: shown, never passed on
      ++i;
      continue;
    }
    if (form == Form::kQuoted && (ch == '"' || ch == '\\')) {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (form == Form::kQuoted && ch == '\t') {
      out += "\\t";
    } else if (form == Form::kQuoted && ch == '\n') {
      out += "\\n";
    } else if (form == Form::kQuoted && ch == '\r') {
      out += "\\r";
    } else if (ch < 0x20 && (form == Form::kLine || (ch != '\t' && ch != '\n' && ch != '\r'))) {
      escape(ch);
    } else if (ch == 0x7F) {
      escape(ch);
    } else if (ch == 0xC2 && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      escape(static_cast<unsigned char>(utf8[i + 1]));  // U+0080-U+009F in UTF-8: C2 80 - C2 9F
    } else {
      out.append(utf8.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace

std::string TerminalText(std::string_view utf8, bool quoted) { return Shown(utf8, quoted ? Form::kQuoted : Form::kText); }

std::string TerminalLine(std::string_view utf8) { return Shown(utf8, Form::kLine); }

void TerminalPrintf(std::FILE* out, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list again;
  va_copy(again, arguments);
  const int needed = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  if (needed > 0) {
    std::vector<char> text(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    const std::string shown = TerminalText(std::string_view(text.data(), static_cast<std::size_t>(needed)));
    std::fwrite(shown.data(), 1, shown.size(), out);
  }
  va_end(again);
}

}  // namespace evtkit::host
