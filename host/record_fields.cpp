#include "host/record_fields.h"

#include "records/standing_texts.h"
#include "win32/kernel32/ansi_text.h"

namespace evtkit::host {

std::string AnsiToUtf8(const char* ansi) { return evtkit::win32::Utf8FromAnsi(ansi ? ansi : ""); }

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The length of the sequence and the range of its second byte (overlong forms, the
    // surrogates and values past U+10FFFF are refused).
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xBF;
    if (lead < 0x80) length = 1;
    else if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    bool valid = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = k == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
    }
    if (valid) {
      out.append(text, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

const char* AccountName(CEvtStruct& record, const std::string& sid) {
  if (sid.empty()) return nullptr;
  const char* name = record.GetUserString();
  return evtkit::records::IsNamedAccount(name) ? name : nullptr;
}

bool IsMessageFound(const char* message) { return evtkit::records::IsFoundMessage(message); }

const char* EventTypeName(std::uint16_t type) {
  switch (type) {
    case EVENTLOG_SUCCESS: return "Success";
    case EVENTLOG_ERROR_TYPE: return "Error";
    case EVENTLOG_WARNING_TYPE: return "Warning";
    case EVENTLOG_INFORMATION_TYPE: return "Information";
    case EVENTLOG_AUDIT_SUCCESS: return "Audit Success";
    case EVENTLOG_AUDIT_FAILURE: return "Audit Failure";
    default: return "Unknown";
  }
}

std::string TerminalAnsi(const char* ansi) { return TerminalText(AnsiToUtf8(ansi)); }

void AppendHexData(std::string& hex, const CEvtStruct& record) {
  static const char kDigits[] = "0123456789abcdef";
  const unsigned char* data = record.GetData();
  std::int32_t length = record.GetDataLength();
  if (!data || length <= 0) return;
  hex.reserve(hex.size() + static_cast<std::size_t>(length) * 2);
  for (std::int32_t i = 0; i < length; ++i) {
    hex += kDigits[data[i] >> 4];
    hex += kDigits[data[i] & 0xF];
  }
}

std::string HexData(const CEvtStruct& record) {
  std::string hex;
  AppendHexData(hex, record);
  return hex;
}

void AppendJsonString(std::string& out, std::string_view utf8) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto ch = static_cast<unsigned char>(utf8[i]);
    if (ch >= 0x20 && ch != '"' && ch != '\\' && ch != 0x7F && ch != 0xC2) continue;
    // DEL and C1 (U+0080-U+009F, C2 80 - C2 9F in UTF-8) are escaped too, though JSON allows
    // them raw: a line shown on a terminal carries no control character of the log.
    unsigned c1 = 0;
    if (ch == 0xC2) {
      const unsigned next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
      if (next < 0x80 || next > 0x9F) continue;
      c1 = next;
    }
    out.append(utf8, run, i - run);
    run = i + 1;
    if (c1 != 0) {
      out += "\\u00";
      out += kHex[c1 >> 4];
      out += kHex[c1 & 0xF];
      ++i;
      run = i + 1;
      continue;
    }
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out += kHex[ch >> 4];
        out += kHex[ch & 0xF];
    }
  }
  out.append(utf8, run, std::string_view::npos);
  out += '"';
}

// ANSI text as a JSON string in UTF-8; ASCII text, the common case, needs no conversion.
void AppendJsonAnsi(std::string& out, std::string_view text) {
  bool ascii = true;
  for (char ch : text)
    if (static_cast<unsigned char>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii)
    AppendJsonString(out, text);
  else
    AppendJsonString(out, evtkit::win32::Utf8FromAnsi(text));
}

}  // namespace evtkit::host
