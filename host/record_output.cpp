#include "host/record_output.h"

#include "host/evtx_event_output.h"
#include "host/record_printer.h"
#include "host/record_xml.h"

#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "classlib/string_table.h"
#include "resources/string_ids.h"
#include "win32/kernel32/ansi_text.h"

namespace evtkit::host {
namespace {

std::string Utf8(const char* ansi) { return evtkit::win32::Utf8FromAnsi(ansi ? ansi : ""); }

// The account's name, or null when the record names no user (`sid` empty) or this machine
// cannot name its SID: the library then gives its "N/A", which is no account's name.
const char* AccountName(CEvtStruct& record, const std::string& sid) {
  if (sid.empty()) return nullptr;
  const char* name = record.GetUserString();
  const char* notAvailable = evtkit::classlib::FindStringResource(IDS_NOT_AVAILABLE);
  if (!name || (notAvailable && std::strcmp(name, notAvailable) == 0)) return nullptr;
  return name;
}

// False only for the fallback text that stands where no message was found.
bool IsMessageFound(const char* message) {
  const char* fallback = evtkit::classlib::FindStringResource(IDS_CANNOT_TRANSLATE);
  return !(message && fallback && std::strcmp(message, fallback) == 0);
}

// Text for a terminal, in UTF-8: control characters from the log are written as "\x1b".
// These are C0 but tab and line feed, DEL, and the C1 range U+0080-U+009F. C1 is judged
// after the conversion from the code page, so that a byte that the code page makes a
// printable character (0x80 is the euro sign in 1252) stays as it is. `quoted` also escapes
// the tab, the line feed, the quote and the backslash, for text shown between quotes.
std::string TerminalText(std::string_view utf8, bool quoted = false) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(utf8.size());
  auto escape = [&](unsigned value) {
    out += "\\x";
    out += kHex[(value >> 4) & 0xF];
    out += kHex[value & 0xF];
  };
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto ch = static_cast<unsigned char>(utf8[i]);
    if (quoted && (ch == '"' || ch == '\\')) {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (quoted && ch == '\t') {
      out += "\\t";
    } else if (quoted && ch == '\n') {
      out += "\\n";
    } else if (quoted && ch == '\r') {
      out += "\\r";
    } else if ((ch < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') || ch == 0x7F) {
      escape(ch);
    } else if (ch == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      escape(static_cast<unsigned char>(utf8[++i]));  // U+0080-U+009F in UTF-8: C2 80 - C2 9F
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

std::string TerminalAnsi(const char* ansi) { return TerminalText(Utf8(ansi)); }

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

// JSON lines are written directly, without a document tree: a log of a million records is
// printed in one pass, and the text of a record costs one buffer, reused.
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

void AppendJsonKey(std::string& out, const char* key) {
  out += '"';
  out += key;
  out += "\":";
}

void AppendRecordJsonLine(std::string& out, CEvtStruct& record, const RecordContext& context) {
  auto number = [&](const char* key, unsigned long long value) {
    AppendJsonKey(out, key);
    out += std::to_string(value);
    out += ',';
  };
  auto text = [&](const char* key, const std::string& value) {
    AppendJsonKey(out, key);
    AppendJsonString(out, value);
    out += ',';
  };
  auto ansi = [&](const char* key, const char* value) {
    AppendJsonKey(out, key);
    AppendJsonAnsi(out, value ? value : "");
    out += ',';
  };
  out += '{';
  number("record_number", record.GetRecordNumber());
  text("time_generated", context.times->Write(record.GetTimeGenerated()));
  text("time_written", context.times->Write(record.GetTimeWritten()));
  number("event_id", record.GetEventId());
  number("event_code", record.GetEventId() & 0xFFFF);
  number("event_type", record.GetEventType());
  number("event_category", record.GetEventCategory());
  ansi("source", record.GetSourceName());
  ansi("computer", record.GetComputerName());
  std::string sid = SidText(record);
  AppendJsonKey(out, "user");
  if (const char* name = AccountName(record, sid))
    AppendJsonAnsi(out, name);
  else
    out += "null";
  out += ',';
  AppendJsonKey(out, "sid");
  if (sid.empty())
    out += "null";
  else
    AppendJsonString(out, sid);
  out += ',';
  AppendJsonKey(out, "strings");
  out += '[';
  bool first = true;
  ForEachInsertionString(record, [&](std::string_view string) {
    if (!first) out += ',';
    first = false;
    AppendJsonAnsi(out, string);
  });
  out += "],";
  AppendJsonKey(out, "data");
  out += '"';
  AppendHexData(out, record);
  out += "\",";
  AppendJsonKey(out, "message");
  const char* message = record.GetTranslation();
  AppendJsonAnsi(out, message);
  out += ',';
  AppendJsonKey(out, "message_found");
  out += IsMessageFound(message) ? "true" : "false";
  AppendEvtxEventJson(out, record, context);
  out += "}\n";
}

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

nlohmann::ordered_json RecordJson(CEvtStruct& record, const RecordContext& context) {
  nlohmann::ordered_json json;
  json["record_number"] = record.GetRecordNumber();
  json["time_generated"] = context.times->Write(record.GetTimeGenerated());
  json["time_written"] = context.times->Write(record.GetTimeWritten());
  json["event_id"] = record.GetEventId();
  json["event_code"] = record.GetEventId() & 0xFFFF;
  json["event_type"] = record.GetEventType();
  json["event_category"] = record.GetEventCategory();
  json["source"] = Utf8(record.GetSourceName());
  json["computer"] = Utf8(record.GetComputerName());
  std::string sid = SidText(record);
  const char* name = AccountName(record, sid);
  json["user"] = name ? nlohmann::ordered_json(Utf8(name)) : nlohmann::ordered_json(nullptr);
  json["sid"] = sid.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(sid);
  nlohmann::ordered_json strings = nlohmann::ordered_json::array();
  for (const auto& text : InsertionStrings(record)) strings.push_back(Utf8(text.c_str()));
  json["strings"] = strings;
  json["data"] = HexData(record);
  const char* message = record.GetTranslation();
  json["message"] = Utf8(message);
  json["message_found"] = IsMessageFound(message);
  return json;
}


void PrintCsvHeader(std::FILE* out) {
  std::fputs(
      "record_number,time_generated,time_written,event_id,event_code,event_type,event_category,source,computer,user,"
      "sid,strings,data,message,message_found\r\n",
      out);
}

void PrintCsv(CEvtStruct& record, const RecordContext& context, std::FILE* out) {
  auto json = RecordJson(record, context);
  std::string line;
  bool first = true;
  for (auto& [key, value] : json.items()) {
    if (!first) line += ',';
    first = false;
    std::string cell;
    if (value.is_string())
      cell = value.get<std::string>();
    else if (value.is_null())
      cell = "";
    else
      cell = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    line += CsvCell(cell);
  }
  line += "\r\n";
  std::fputs(line.c_str(), out);
}

void PrintText(CEvtStruct& record, const RecordContext& context, std::FILE* out) {
  const char* translation = record.GetTranslation();
  std::string message = TerminalAnsi(translation);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  std::string indented;
  for (char ch : message) {
    if (ch == '\r') continue;
    indented += ch;
    if (ch == '\n') indented += "    ";
  }
  // The account's name; its SID when this machine cannot name it; "-" when there is no user.
  std::string sid = SidText(record);
  const char* name = AccountName(record, sid);
  std::string user = name ? TerminalAnsi(name) : sid.empty() ? std::string("-") : sid;
  std::fprintf(out, "#%u  %s  %s  %s  id %u (0x%08X)  category %u  user %s  computer %s\n    %s\n",
               record.GetRecordNumber(), context.times->Write(record.GetTimeGenerated()).c_str(),
               EventTypeName(record.GetEventType()), TerminalAnsi(record.GetSourceName()).c_str(),
               record.GetEventId() & 0xFFFF, record.GetEventId(), record.GetEventCategory(), user.c_str(),
               TerminalAnsi(record.GetComputerName()).c_str(), indented.c_str());
  // Where no message was found the strings are all the record says: they are shown.
  if (IsMessageFound(translation)) return;
  std::string strings;
  ForEachInsertionString(record, [&](std::string_view string) {
    strings += strings.empty() ? "    strings: \"" : ", \"";
    strings += TerminalText(evtkit::win32::Utf8FromAnsi(string), true);
    strings += '"';
  });
  if (strings.empty()) return;
  strings += '\n';
  std::fputs(strings.c_str(), out);
}

}  // namespace

void AppendJsonText(std::string& out, std::string_view utf8) { AppendJsonString(out, utf8); }

std::string CsvCell(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char ch : text) {
    if (ch == '"') quoted += '"';
    quoted += ch;
  }
  return quoted + "\"";
}

const std::vector<std::string>& RecordFormatNames() {
  static const std::vector<std::string> names = {"text", "json", "csv", "xml"};
  return names;
}

RecordFormat RecordFormatFromName(const std::string& name) {
  if (name == "json") return RecordFormat::kJson;
  if (name == "csv") return RecordFormat::kCsv;
  if (name == "xml") return RecordFormat::kXml;
  return RecordFormat::kText;
}

std::vector<std::string> InsertionStrings(const CEvtStruct& record) {
  std::vector<std::string> strings;
  ForEachInsertionString(record, [&](std::string_view text) { strings.emplace_back(text); });
  return strings;
}

std::string SidText(const CEvtStruct& record) {
  const EVENTLOGRECORD* fixed = record.GetEvent();
  if (!fixed || fixed->UserSidLength < 8 || fixed->UserSidOffset == 0 ||
      std::uint64_t{fixed->UserSidOffset} + fixed->UserSidLength > fixed->Length)
    return {};
  const auto* sid = reinterpret_cast<const unsigned char*>(fixed) + fixed->UserSidOffset;
  unsigned subCount = sid[1];
  if (8u + 4u * subCount > fixed->UserSidLength) return {};
  std::uint64_t authority = 0;
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | sid[i];
  std::string text = "S-" + std::to_string(sid[0]) + "-" + std::to_string(authority);
  for (unsigned i = 0; i < subCount; ++i) {
    std::uint32_t sub;
    std::memcpy(&sub, sid + 8 + 4 * i, 4);
    text += "-" + std::to_string(sub);
  }
  return text;
}


namespace {

class TextPrinter final : public RecordPrinter {
 public:
  explicit TextPrinter(std::FILE* out) : out_(out) {}
  void Print(CEvtStruct& record, const RecordContext& context) override { PrintText(record, context, out_); }

 private:
  std::FILE* out_;
};

class JsonPrinter final : public RecordPrinter {
 public:
  explicit JsonPrinter(std::FILE* out) : out_(out) {}
  void Print(CEvtStruct& record, const RecordContext& context) override {
    line_.clear();
    AppendRecordJsonLine(line_, record, context);
    std::fwrite(line_.data(), 1, line_.size(), out_);
  }

 private:
  std::FILE* out_;
  std::string line_;  // one buffer, reused from record to record
};

class CsvPrinter final : public RecordPrinter {
 public:
  explicit CsvPrinter(std::FILE* out) : out_(out) {}
  void Begin() override { PrintCsvHeader(out_); }
  void Print(CEvtStruct& record, const RecordContext& context) override { PrintCsv(record, context, out_); }

 private:
  std::FILE* out_;
};

}  // namespace

std::unique_ptr<RecordPrinter> MakeRecordPrinter(RecordFormat format, std::FILE* out) {
  switch (format) {
    case RecordFormat::kJson: return std::make_unique<JsonPrinter>(out);
    case RecordFormat::kCsv: return std::make_unique<CsvPrinter>(out);
    case RecordFormat::kXml: return MakeXmlRecordPrinter(out);
    case RecordFormat::kText: break;
  }
  return std::make_unique<TextPrinter>(out);
}

void UseLargeOutputBuffer(std::FILE* out) {
  static char outputBuffer[1 << 20];
  if (out == stdout) std::setvbuf(out, outputBuffer, _IOFBF, sizeof outputBuffer);
}

void PrintRecords(CEvtSrc& source, RecordFormat format, std::FILE* out) {
  UseLargeOutputBuffer(out);
  auto printer = MakeRecordPrinter(format, out);
  printer->Begin();
  RecordContext context;
  POSITION position;
  source.GetOldestEventPosition(position);
  CEvtStruct* record = nullptr;
  while (source.GetEvent(record, position)) printer->Print(*record, context);
  printer->End();
}

}  // namespace evtkit::host
