#pragma once
// What libevtx's evtxexport (text form) reports of each record, for comparing with our reader.
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/evtx_test_support.h"
#include "formats/log_file.h"

namespace evtx_test {

struct ExportedRecord {
  std::uint64_t number = 0;   // the event's record number
  std::uint32_t eventId = 0;  // the low 16 bits: evtxexport leaves out the Qualifiers
  std::string sourceName;
  std::string computerName;
  std::string userSid;
  std::vector<std::string> strings;  // the EventData values and, last, the Binary element as hex
};

// nullopt when evtxexport is not installed or fails. mode: evtxexport's export mode ("items",
// the live records; "recovered"; "all").
inline std::optional<std::vector<ExportedRecord>> EvtxExport(const std::filesystem::path& path,
                                                            const std::string& mode = "items") {
  auto output = RunCommand("evtxexport -f text -m " + mode + " " + Quoted(path));
  if (!output) return std::nullopt;
  std::vector<ExportedRecord> records;
  std::istringstream lines(*output);
  std::string line;
  auto valueOf = [](const std::string& text) {
    auto colon = text.find(':');
    std::string value = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    while (!value.empty() && (value.front() == '\t' || value.front() == ' ')) value.erase(0, 1);
    return value;
  };
  bool inString = false;
  while (std::getline(lines, line)) {
    if (line.rfind("Event number", 0) == 0) {
      records.emplace_back();
      records.back().number = std::stoull(valueOf(line));
      inString = false;
      continue;
    }
    if (records.empty()) continue;
    auto& record = records.back();
    if (line.rfind("Event identifier", 0) == 0) {
      record.eventId = static_cast<std::uint32_t>(std::stoul(valueOf(line), nullptr, 16));
    } else if (line.rfind("Source name", 0) == 0) {
      record.sourceName = valueOf(line);
    } else if (line.rfind("Computer name", 0) == 0) {
      record.computerName = valueOf(line);
    } else if (line.rfind("User security identifier", 0) == 0) {
      record.userSid = valueOf(line);
    } else if (line.rfind("String: ", 0) == 0) {
      // "String: 1\t\t\t: text"
      auto separator = line.find(": ", 8);
      record.strings.push_back(separator == std::string::npos ? std::string() : line.substr(separator + 2));
      inString = true;
    } else if (inString && !line.empty() && line.find("\t: ") == std::string::npos &&
               line.find("\t\t: ") == std::string::npos) {
      record.strings.back() += "\n" + line;  // a text with line breaks goes on
    } else {
      inString = false;
    }
  }
  return records;
}

// evtxexport pads hexadecimal integers to their width ("0x00000000000003e7"); Windows, and we,
// write them without leading zeros ("0x3e7").
// Line breaks that end a text are left out too: evtxexport's listing cannot show them.
inline std::string WithoutHexPadding(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.size() < 3 || text.compare(0, 2, "0x") != 0) return text;
  for (std::size_t i = 2; i < text.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return text;
  }
  std::size_t first = text.find_first_not_of('0', 2);
  return first == std::string::npos ? "0x0" : "0x" + text.substr(first);
}

inline std::vector<std::string> Normalised(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& text : texts) out.push_back(WithoutHexPadding(text));
  return out;
}

inline std::string HexOf(const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (auto byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

// Our strings as evtxexport lists them: the Binary element's hex digits come last.
inline std::vector<std::string> AsExported(const evtkit::win32::DecodedLogRecord& record) {
  std::vector<std::string> strings;
  for (const auto& text : record.strings) strings.push_back(WithoutHexPadding(Utf8(text)));
  if (!record.data.empty()) strings.push_back(HexOf(record.data));
  return strings;
}

}  // namespace evtx_test
