#pragma once
// Printing records as `evtkit read` and `evtkit load` print them: text, JSON lines, CSV, JSON
// lines for Timesketch and for the Elastic Common Schema, and each event's XML.
#include <cstdio>
#include <cstring>
#include <string_view>
#include <string>
#include <vector>

#include "host/time_writer.h"
#include "sources/evt_src.h"

namespace evtkit::host {

enum class RecordFormat { kText, kJson, kCsv, kTimesketch, kEcs, kXml };

// The formats' names on the command line ("text", "json", "csv", "timesketch", "ecs", "xml").
const std::vector<std::string>& RecordFormatNames();
RecordFormat RecordFormatFromName(const std::string& name);

// The insertion strings of a record, read inside its record copy.
std::vector<std::string> InsertionStrings(const CEvtStruct& record);
template <typename Visit>
void ForEachInsertionString(const CEvtStruct& record, Visit visit) {
  const EVENTLOGRECORD* fixed = record.GetEvent();
  if (!fixed) return;
  const auto* base = reinterpret_cast<const char*>(fixed);
  std::uint32_t end = fixed->Length >= 4 ? fixed->Length - 4 : 0;
  std::uint32_t at = fixed->StringOffset;
  for (unsigned i = 0; i < fixed->NumStrings && at < end; ++i) {
    const void* terminator = std::memchr(base + at, 0, end - at);
    if (!terminator) break;
    auto length = static_cast<std::uint32_t>(static_cast<const char*>(terminator) - (base + at));
    visit(std::string_view(base + at, length));
    at += length + 1;
  }
}
// A CSV cell: quoted, its quotes doubled, when it holds a comma, a quote or a line break.
std::string CsvCell(const std::string& text);
// "S-1-5-18", or empty when the record names no user.
std::string SidText(const CEvtStruct& record);

// A large buffer for standard output, so that a million lines cost few writes.
void UseLargeOutputBuffer(std::FILE* out);
// Prints every record of the source, oldest first, its times written by `times`.
void PrintRecords(CEvtSrc& source, RecordFormat format, std::FILE* out, const TimeWriter& times = TimeWriter::Utc());

}  // namespace evtkit::host
