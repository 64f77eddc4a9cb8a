#pragma once
// Printing records as `evtkit read` and `evtkit load` print them: text, JSON lines or CSV.
#include <cstdio>
#include <string>
#include <vector>

#include "sources/evt_src.h"

namespace evtkit::host {

enum class RecordFormat { kText, kJson, kCsv };

// The formats' names on the command line ("text", "json", "csv").
const std::vector<std::string>& RecordFormatNames();
RecordFormat RecordFormatFromName(const std::string& name);

// The insertion strings of a record, read inside its record copy.
std::vector<std::string> InsertionStrings(const CEvtStruct& record);
// "S-1-5-18", or empty when the record names no user.
std::string SidText(const CEvtStruct& record);
// ISO 8601 UTC: "2006-01-02T03:04:05Z".
std::string IsoTime(std::uint32_t secondsSince1970);

// Prints every record of the source, oldest first.
void PrintRecords(CEvtSrc& source, RecordFormat format, std::FILE* out);

}  // namespace evtkit::host
