#include "host/record_output.h"

#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "platform/win32/ansi_text.h"

namespace evtkit::host {
namespace {

std::string Utf8(const char* ansi) { return evtkit::win32::Utf8FromAnsi(ansi ? ansi : ""); }

std::string HexData(const CEvtStruct& record) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  const unsigned char* data = record.GetData();
  std::int32_t length = record.GetDataLength();
  if (!data || length <= 0) return hex;
  hex.reserve(static_cast<std::size_t>(length) * 2);
  for (std::int32_t i = 0; i < length; ++i) {
    hex += kDigits[data[i] >> 4];
    hex += kDigits[data[i] & 0xF];
  }
  return hex;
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

nlohmann::ordered_json RecordJson(CEvtStruct& record) {
  nlohmann::ordered_json json;
  json["record_number"] = record.GetRecordNumber();
  json["time_generated"] = IsoTime(record.GetTimeGenerated());
  json["time_written"] = IsoTime(record.GetTimeWritten());
  json["event_id"] = record.GetEventId();
  json["event_code"] = record.GetEventId() & 0xFFFF;
  json["event_type"] = record.GetEventType();
  json["event_category"] = record.GetEventCategory();
  json["source"] = Utf8(record.GetSourceName());
  json["computer"] = Utf8(record.GetComputerName());
  json["user"] = Utf8(record.GetUserString());
  std::string sid = SidText(record);
  json["sid"] = sid.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(sid);
  nlohmann::ordered_json strings = nlohmann::ordered_json::array();
  for (const auto& text : InsertionStrings(record)) strings.push_back(Utf8(text.c_str()));
  json["strings"] = strings;
  json["data"] = HexData(record);
  json["message"] = Utf8(record.GetTranslation());
  return json;
}

std::string CsvCell(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char ch : text) {
    if (ch == '"') quoted += '"';
    quoted += ch;
  }
  return quoted + "\"";
}

void PrintCsvHeader(std::FILE* out) {
  std::fputs(
      "record_number,time_generated,time_written,event_id,event_code,event_type,event_category,source,computer,user,"
      "sid,strings,data,message\r\n",
      out);
}

void PrintCsv(CEvtStruct& record, std::FILE* out) {
  auto json = RecordJson(record);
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

void PrintText(CEvtStruct& record, std::FILE* out) {
  std::string message = Utf8(record.GetTranslation());
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  std::string indented;
  for (char ch : message) {
    if (ch == '\r') continue;
    indented += ch;
    if (ch == '\n') indented += "    ";
  }
  std::fprintf(out, "#%u  %s  %s  %s  id %u (0x%08X)  category %u  user %s  computer %s\n    %s\n",
               record.GetRecordNumber(), IsoTime(record.GetTimeGenerated()).c_str(),
               EventTypeName(record.GetEventType()), Utf8(record.GetSourceName()).c_str(),
               record.GetEventId() & 0xFFFF, record.GetEventId(), record.GetEventCategory(),
               Utf8(record.GetUserString()).c_str(), Utf8(record.GetComputerName()).c_str(), indented.c_str());
}

}  // namespace

const std::vector<std::string>& RecordFormatNames() {
  static const std::vector<std::string> names = {"text", "json", "csv"};
  return names;
}

RecordFormat RecordFormatFromName(const std::string& name) {
  if (name == "json") return RecordFormat::kJson;
  if (name == "csv") return RecordFormat::kCsv;
  return RecordFormat::kText;
}

std::vector<std::string> InsertionStrings(const CEvtStruct& record) {
  std::vector<std::string> strings;
  const EVENTLOGRECORD* fixed = record.GetEvent();
  if (!fixed) return strings;
  const auto* base = reinterpret_cast<const char*>(fixed);
  std::uint32_t end = fixed->Length >= 4 ? fixed->Length - 4 : 0;
  std::uint32_t at = fixed->StringOffset;
  for (unsigned i = 0; i < fixed->NumStrings && at < end; ++i) {
    const void* terminator = std::memchr(base + at, 0, end - at);
    if (!terminator) break;
    std::size_t length = static_cast<std::size_t>(static_cast<const char*>(terminator) - (base + at));
    strings.emplace_back(base + at, length);
    at += static_cast<std::uint32_t>(length) + 1;
  }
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

std::string IsoTime(std::uint32_t secondsSince1970) {
  std::time_t seconds = static_cast<std::time_t>(secondsSince1970);
  std::tm broken{};
  gmtime_r(&seconds, &broken);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &broken);
  return text;
}

void PrintRecords(CEvtSrc& source, RecordFormat format, std::FILE* out) {
  if (format == RecordFormat::kCsv) PrintCsvHeader(out);
  POSITION position;
  source.GetOldestEventPosition(position);
  CEvtStruct* record = nullptr;
  while (source.GetEvent(record, position)) {
    switch (format) {
      case RecordFormat::kJson:
        std::fputs((RecordJson(*record).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n").c_str(), out);
        break;
      case RecordFormat::kCsv: PrintCsv(*record, out); break;
      case RecordFormat::kText: PrintText(*record, out); break;
    }
  }
}

}  // namespace evtkit::host
