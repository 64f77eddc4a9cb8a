#include "host/record_output.h"

#include <cstring>

#include "host/record_fields.h"
#include "host/record_printer.h"
#include "host/record_xml.h"

namespace evtkit::host {

std::string CsvCell(const std::string& raw) {
  const std::string text = TerminalText(raw);
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char ch : text) {
    if (ch == '"') quoted += '"';
    quoted += ch;
  }
  return quoted + "\"";
}

const std::vector<std::string>& RecordFormatNames() {
  static const std::vector<std::string> names = {"text", "json", "csv", "timesketch", "ecs", "xml"};
  return names;
}

RecordFormat RecordFormatFromName(const std::string& name) {
  if (name == "json") return RecordFormat::kJson;
  if (name == "csv") return RecordFormat::kCsv;
  if (name == "timesketch") return RecordFormat::kTimesketch;
  if (name == "ecs") return RecordFormat::kEcs;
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

std::unique_ptr<RecordPrinter> MakeRecordPrinter(RecordFormat format, std::FILE* out, const OriginColumns& columns) {
  switch (format) {
    case RecordFormat::kJson: return MakeJsonPrinter(out);
    case RecordFormat::kCsv: return MakeCsvPrinter(out, columns);
    case RecordFormat::kTimesketch: return MakeTimesketchPrinter(out);
    case RecordFormat::kEcs: return MakeEcsPrinter(out);
    case RecordFormat::kXml: return MakeXmlRecordPrinter(out);
    case RecordFormat::kText: break;
  }
  return MakeTextPrinter(out);
}

void UseLargeOutputBuffer(std::FILE* out) {
  static char outputBuffer[1 << 20];
  if (out == stdout) std::setvbuf(out, outputBuffer, _IOFBF, sizeof outputBuffer);
}

void PrintRecords(CEvtSrc& source, RecordFormat format, std::FILE* out, const TimeWriter& times) {
  UseLargeOutputBuffer(out);
  auto printer = MakeRecordPrinter(format, out);
  printer->Begin();
  RecordContext context;
  context.logName = source.GetSourceName().str();
  context.times = &times;
  POSITION position;
  source.GetOldestEventPosition(position);
  CEvtStruct* record = nullptr;
  // A null entry of the list (a source may hold them, an archive keeps them) has nothing to print.
  while (source.GetEvent(record, position))
    if (record) printer->Print(*record, context);
  printer->End();
}

}  // namespace evtkit::host
