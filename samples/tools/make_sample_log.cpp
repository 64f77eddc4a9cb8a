// make_sample_log: turns the readable description of an event log (JSON) into the log file that
// a Windows machine of its era keeps, written by the library's own writers: an NT event log
// file (.evt), laid out as the event-log service lays it out and wrapped around the end of the
// file when the description asks for it, or, for an output named *.evtx, the newer format, each
// record an event document as the service records a classic event.
//
//   make_sample_log DESCRIPTION.json OUTPUT.evt|OUTPUT.evtx
//
// The description:
//   "computer"             the computer name every record carries
//   "first_record_number"  the number of the oldest record (default 1); later ones count up
//   "file_size"            the size of the file (default: just large enough)
//   "wrap_in_record"       index of the record that the end of the file splits: the log has
//                          wrapped, the records before it lie at the end of the file and the
//                          rest after the header (needs "file_size")
//   "records"              oldest first, each with
//       "time"       "YYYY-MM-DDTHH:MM:SSZ", when the event happened
//       "written"    seconds after "time" that the service wrote it (default 0)
//       "source"     the event source
//       "event"      the event code (low 16 bits of the event identifier)
//       "severity"   "success" (default), "informational", "warning" or "error": the top bits
//       "facility"   the facility code (default 0)
//       "type"       "error", "warning", "information", "audit_success" or "audit_failure"
//       "category"   the event category (default 0)
//       "user"       the user's security identifier as text ("S-1-5-18"), or absent
//       "strings"    the insertion strings
//       "data"       the record's data as hex digits (blanks allowed), or
//       "data_text"  the record's data as text bytes
// For .evtx only, besides: "channel" (the log's name), and per record "provider_guid"
// ("{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"), "data_names" (names of the EventData values,
// one per string) and "process_id"/"thread_id". A record of a manifest provider says so with
// "manifest": true (no Qualifiers, no EventSourceName) and may give "version", "level", "task",
// "opcode" and "keywords" ("0x..."); its "values" are the EventData values in template order,
// each an object of one type and its value: {"string": "..."}, {"uint8"|"uint16"|"uint32"|
// "uint64": n}, {"hex32"|"hex64"|"pointer": "0x..."}, {"bool": true}, {"sid": "S-1-..."} or
// {"guid": "{...}"}.
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "win32/kernel32/ansi_text.h"
#include "writers/evt_file_writer.h"
#include "formats/evt/evt_format.h"
#include "formats/evtx/evtx_value_type.h"
#include "formats/evtx/evtx_event_mapping.h"
#include "writers/evtx_writer.h"

namespace {

using evtkit::win32::DecodedLogRecord;
using nlohmann::json;

std::uint32_t ParseTime(const std::string& text) {
  std::tm parts{};
  char zone = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                  &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &zone) != 7 ||
      zone != 'Z')
    throw std::invalid_argument("time \"" + text + "\" is not of the form YYYY-MM-DDTHH:MM:SSZ");
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  const std::time_t seconds = timegm(&parts);
  if (seconds < 0 || seconds > 0xFFFFFFFFll) throw std::invalid_argument("time \"" + text + "\" is out of range");
  return std::uint32_t(seconds);
}

// "S-1-5-21-1-2-3-500": revision 1, the authority, then the sub-authorities.
std::vector<std::uint8_t> ParseSid(const std::string& text) {
  std::vector<std::uint64_t> numbers;
  if (text.size() < 4 || text.compare(0, 4, "S-1-") != 0) throw std::invalid_argument("SID \"" + text + "\" is not S-1-...");
  std::size_t at = 4;
  while (at <= text.size()) {
    std::size_t end = text.find('-', at);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(at, end - at);
    if (piece.empty() || piece.find_first_not_of("0123456789") != std::string::npos || piece.size() > 15)
      throw std::invalid_argument("SID \"" + text + "\" has a part that is no number");
    numbers.push_back(std::stoull(piece));
    at = end + 1;
  }
  if (numbers.size() < 2 || numbers.size() > 16 || numbers[0] > 0xFFFFFFFFFFFFull)
    throw std::invalid_argument("SID \"" + text + "\" has no authority or too many parts");
  std::vector<std::uint8_t> sid{1, std::uint8_t(numbers.size() - 1)};
  for (int shift = 40; shift >= 0; shift -= 8) sid.push_back(std::uint8_t(numbers[0] >> shift));
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    if (numbers[i] > 0xFFFFFFFFu) throw std::invalid_argument("SID \"" + text + "\" has a part above 32 bits");
    for (int shift = 0; shift < 32; shift += 8) sid.push_back(std::uint8_t(numbers[i] >> shift));
  }
  return sid;
}

std::vector<std::uint8_t> ParseHex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("data holds a character that is no hex digit");
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(std::uint8_t(high << 4 | digit));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("data holds an odd number of hex digits");
  return bytes;
}

template <typename T>
T Lookup(const std::map<std::string, T>& names, const std::string& name, const char* what) {
  auto found = names.find(name);
  if (found == names.end()) throw std::invalid_argument(std::string(what) + " \"" + name + "\" is not known");
  return found->second;
}

DecodedLogRecord RecordOf(const json& item, const std::u16string& computer, DWORD number) {
  static const std::map<std::string, std::uint32_t> kSeverities{
      {"success", 0}, {"informational", 1}, {"warning", 2}, {"error", 3}};
  static const std::map<std::string, WORD> kTypes{{"error", EVENTLOG_ERROR_TYPE},
                                                  {"warning", EVENTLOG_WARNING_TYPE},
                                                  {"information", EVENTLOG_INFORMATION_TYPE},
                                                  {"audit_success", EVENTLOG_AUDIT_SUCCESS},
                                                  {"audit_failure", EVENTLOG_AUDIT_FAILURE}};
  DecodedLogRecord record;
  record.recordNumber = number;
  record.timeGenerated = ParseTime(item.at("time").get<std::string>());
  record.timeWritten = record.timeGenerated + item.value("written", 0u);
  const std::uint32_t code = item.at("event").get<std::uint32_t>();
  const std::uint32_t facility = item.value("facility", 0u);
  if (code > 0xFFFF || facility > 0xFFF) throw std::invalid_argument("event code or facility out of range");
  record.eventId = Lookup(kSeverities, item.value("severity", std::string("success")), "severity") << 30 |
                   facility << 16 | code;
  record.eventType = Lookup(kTypes, item.at("type").get<std::string>(), "event type");
  record.eventCategory = item.value("category", WORD(0));
  record.sourceName = evtkit::win32::Utf16FromUtf8(item.at("source").get<std::string>());
  record.computerName = computer;
  if (item.contains("user")) record.sid = ParseSid(item.at("user").get<std::string>());
  for (const auto& text : item.value("strings", json::array()))
    record.strings.push_back(evtkit::win32::Utf16FromUtf8(text.get<std::string>()));
  if (item.contains("data")) record.data = ParseHex(item.at("data").get<std::string>());
  if (item.contains("data_text")) {
    const std::string text = item.at("data_text").get<std::string>();
    record.data.assign(text.begin(), text.end());
  }
  return record;
}

std::array<std::uint8_t, 16> ParseGuid(const std::string& text) {
  // {00112233-4455-6677-8899-aabbccddeeff}: the first three groups little-endian.
  std::string digits;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  if (digits.size() != 32 || text.size() != 38) throw std::invalid_argument("GUID \"" + text + "\" is not {8-4-4-4-12}");
  const std::vector<std::uint8_t> bytes = ParseHex(digits);
  std::array<std::uint8_t, 16> guid{};
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) guid[std::size_t(i)] = bytes[std::size_t(order[i])];
  return guid;
}

// A typed EventData value of a manifest record.
evtkit::win32::evtx::Value TypedValueOf(const json& item) {
  namespace evtx = evtkit::win32::evtx;
  if (!item.is_object() || item.size() != 1) throw std::invalid_argument("a value is not an object of one type");
  const std::string& type = item.begin().key();
  const json& value = item.begin().value();
  static const std::map<std::string, std::uint8_t> kIntegers{
      {"uint8", evtx::kUInt8Type}, {"uint16", evtx::kUInt16Type}, {"uint32", evtx::kUInt32Type},
      {"uint64", evtx::kUInt64Type}, {"hex32", evtx::kHexInt32Type}, {"hex64", evtx::kHexInt64Type},
      {"pointer", evtx::kSizeTType}};
  if (type == "string") return evtx::StringValue(evtkit::win32::Utf16FromUtf8(value.get<std::string>()));
  if (type == "sid") return evtx::SidValue(ParseSid(value.get<std::string>()));
  if (type == "guid") return evtx::GuidValue(ParseGuid(value.get<std::string>()));
  if (type == "bool") return evtx::IntegerValue(evtx::kBoolType, value.get<bool>() ? 1 : 0);
  const std::uint8_t integer = Lookup(kIntegers, type, "value type");
  const std::uint64_t number = value.is_string() ? std::stoull(value.get<std::string>(), nullptr, 0)
                                                 : value.get<std::uint64_t>();
  return evtx::IntegerValue(integer, number);
}

// The event document of a classic record, as the service of the newer format records it.
evtkit::win32::evtx::EventDescription EventOf(const json& item, const DecodedLogRecord& record,
                                              const std::u16string& channel) {
  namespace evtx = evtkit::win32::evtx;
  evtx::EventDescription event;
  event.providerName = record.sourceName;
  event.eventSourceName = record.sourceName;
  if (item.contains("provider_guid")) event.providerGuid = ParseGuid(item.at("provider_guid").get<std::string>());
  event.eventId = std::uint16_t(record.eventId & 0xFFFF);
  event.qualifiers = std::uint16_t(record.eventId >> 16);
  switch (record.eventType) {
    case EVENTLOG_ERROR_TYPE: event.level = 2; break;
    case EVENTLOG_WARNING_TYPE: event.level = 3; break;
    default: event.level = 4; break;
  }
  if (record.eventType == EVENTLOG_AUDIT_SUCCESS) event.keywords |= evtx::kAuditSuccessKeyword;
  if (record.eventType == EVENTLOG_AUDIT_FAILURE) event.keywords |= evtx::kAuditFailureKeyword;
  event.task = record.eventCategory;
  event.timeCreated = (std::uint64_t(record.timeGenerated) + 11644473600ull) * 10000000ull;
  event.eventRecordId = record.recordNumber;
  event.processId = item.value("process_id", 0u);
  event.threadId = item.value("thread_id", 0u);
  event.channel = channel;
  event.computer = record.computerName;
  event.userSid = record.sid;
  for (const auto& text : record.strings) event.values.push_back(evtx::StringValue(text));
  if (item.value("manifest", false)) {
    event.eventSourceName.clear();
    event.qualifiers.reset();
    event.version = item.value("version", std::uint8_t(0));
    event.level = item.value("level", event.level);
    event.task = item.value("task", event.task);
    event.opcode = item.value("opcode", std::uint8_t(0));
    if (item.contains("keywords")) event.keywords = std::stoull(item.at("keywords").get<std::string>(), nullptr, 16);
    for (const auto& value : item.value("values", json::array())) event.values.push_back(TypedValueOf(value));
  }
  for (const auto& name : item.value("data_names", json::array()))
    event.dataNames.push_back(evtkit::win32::Utf16FromUtf8(name.get<std::string>()));
  event.binary = record.data;
  return event;
}

int Run(const char* descriptionPath, const char* outputPath) {
  std::ifstream in(descriptionPath);
  if (!in) throw std::runtime_error("cannot read the description");
  const json description = json::parse(in);
  const std::u16string computer = evtkit::win32::Utf16FromUtf8(description.at("computer").get<std::string>());
  DWORD number = description.value("first_record_number", DWORD(1));
  std::vector<DecodedLogRecord> records;
  std::size_t index = 0;
  for (const auto& item : description.at("records")) {
    try {
      records.push_back(RecordOf(item, computer, number++));
    } catch (const std::exception& error) {
      throw std::runtime_error("record " + std::to_string(index) + ": " + error.what());
    }
    ++index;
  }

  if (std::string_view(outputPath).ends_with(".evtx")) {
    const std::u16string channel = evtkit::win32::Utf16FromUtf8(description.at("channel").get<std::string>());
    evtkit::win32::evtx::Writer writer;
    for (std::size_t i = 0; i < records.size(); ++i) writer.Add(EventOf(description.at("records")[i], records[i], channel));
    std::string error;
    if (!writer.WriteFile(outputPath, &error)) throw std::runtime_error(error);
    return 0;
  }

  evtkit::win32::EvtFileLayout layout;
  layout.fileSize = description.value("file_size", 0u);
  if (description.contains("wrap_in_record")) {
    const std::size_t split = description.at("wrap_in_record").get<std::size_t>();
    if (split >= records.size() || layout.fileSize == 0)
      throw std::runtime_error("wrap_in_record needs a file_size and must name a record");
    // The records before the split one fill the end of the file, and the split one begins
    // halfway through its size before the end.
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < split; ++i) before += evtkit::win32::EncodeEvtRecord(records[i]).size();
    before += evtkit::win32::EncodeEvtRecord(records[split]).size() / 2 / 4 * 4;
    if (before + evtkit::win32::evt::kHeaderSize >= layout.fileSize)
      throw std::runtime_error("the records before the wrap do not fit in file_size");
    layout.startOffset = std::uint32_t(layout.fileSize - before);
  }
  evtkit::win32::WriteEvtFile(outputPath, evtkit::win32::BuildEvtFile(records, layout));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_sample_log DESCRIPTION.json OUTPUT.evt\n");
    return 2;
  }
  try {
    return Run(argv[1], argv[2]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_sample_log: %s: %s\n", argv[1], error.what());
    return 1;
  }
}
