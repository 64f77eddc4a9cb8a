// --format csv: the json format's fields as columns, a header line first (RFC 4180).
#include <nlohmann/json.hpp>

#include "host/record_fields.h"
#include "host/record_output.h"

namespace evtkit::host {
namespace {

nlohmann::ordered_json RecordJson(CEvtStruct& record, const RecordContext& context) {
  nlohmann::ordered_json json;
  json["record_number"] = record.GetRecordNumber();
  json["time_generated"] = context.times->Write(record.GetTimeGenerated());
  json["time_written"] = context.times->Write(record.GetTimeWritten());
  json["event_id"] = record.GetEventId();
  json["event_code"] = record.GetEventId() & 0xFFFF;
  json["event_type"] = record.GetEventType();
  json["event_category"] = record.GetEventCategory();
  json["source"] = AnsiToUtf8(record.GetSourceName());
  json["computer"] = AnsiToUtf8(record.GetComputerName());
  std::string sid = SidText(record);
  const char* name = AccountName(record, sid);
  json["user"] = name ? nlohmann::ordered_json(AnsiToUtf8(name)) : nlohmann::ordered_json(nullptr);
  json["sid"] = sid.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(sid);
  nlohmann::ordered_json strings = nlohmann::ordered_json::array();
  for (const auto& text : InsertionStrings(record)) strings.push_back(AnsiToUtf8(text.c_str()));
  json["strings"] = strings;
  json["data"] = HexData(record);
  const char* message = record.GetTranslation();
  json["message"] = AnsiToUtf8(message);
  json["message_found"] = IsMessageFound(message);
  return json;
}

// provenance, provenance_file, provenance_offset, checksums_held: a live record has only the
// first, a record of a .evt file no checksums.
void AppendProvenanceCells(std::string& line, const evtkit::win32::RecoveredRecord* found) {
  const auto provenance = found ? found->provenance : evtkit::win32::Provenance::kLive;
  line += ',';
  line += evtkit::win32::ProvenanceName(provenance);
  if (!found || provenance == evtkit::win32::Provenance::kLive) {
    line += ",,,";
    return;
  }
  line += ',' + CsvCell(ValidUtf8(found->file)) + ',' + std::to_string(found->offset) + ',';
  if (found->checksumsHeld) line += *found->checksumsHeld ? "true" : "false";
}

class CsvPrinter final : public RecordPrinter {
 public:
  CsvPrinter(std::FILE* out, const OriginColumns& columns) : out_(out), columns_(columns) {}

  void Begin() override {
    std::string header =
        "record_number,time_generated,time_written,event_id,event_code,event_type,event_category,source,computer,"
        "user,sid,strings,data,message,message_found";
    if (columns_.logFile) header += ",log_file";
    if (columns_.machine) header += ",machine";
    if (columns_.server) header += ",server";
    if (columns_.provenance) header += ",provenance,provenance_file,provenance_offset,checksums_held";
    header += "\r\n";
    std::fputs(header.c_str(), out_);
  }

  void Print(CEvtStruct& record, const RecordContext& context) override {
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
    // The origin's columns, one for each that the header has; a record that lacks one gets
    // an empty cell.
    static const RecordOrigin kNoOrigin;
    const RecordOrigin& origin = context.origin ? *context.origin : kNoOrigin;
    if (columns_.logFile) line += ',' + CsvCell(origin.logFile);
    if (columns_.machine) line += ',' + CsvCell(origin.machine);
    if (columns_.server) line += ',' + CsvCell(origin.server);
    if (columns_.provenance) AppendProvenanceCells(line, context.provenance);
    line += "\r\n";
    std::fputs(line.c_str(), out_);
  }

 private:
  std::FILE* out_;
  OriginColumns columns_;
};

}  // namespace

std::unique_ptr<RecordPrinter> MakeCsvPrinter(std::FILE* out, const OriginColumns& columns) {
  return std::make_unique<CsvPrinter>(out, columns);
}

}  // namespace evtkit::host
