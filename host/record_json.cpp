// --format json: one JSON object a line, written directly.
#include "host/evtx_event_output.h"
#include "host/record_fields.h"
#include "host/record_output.h"

namespace evtkit::host {

void WriteRecordJsonFields(JsonWriter& json, CEvtStruct& record, const RecordContext& context, bool withMessage) {
  json.Key("record_number");
  json.Number(record.GetRecordNumber());
  json.Key("time_generated");
  json.Text(context.times->Write(record.GetTimeGenerated()));
  json.Key("time_written");
  json.Text(context.times->Write(record.GetTimeWritten()));
  json.Key("event_id");
  json.Number(record.GetEventId());
  json.Key("event_code");
  json.Number(record.GetEventId() & 0xFFFF);
  json.Key("event_type");
  json.Number(record.GetEventType());
  json.Key("event_category");
  json.Number(record.GetEventCategory());
  const char* source = record.GetSourceName();
  json.Key("source");
  json.Ansi(source ? source : "");
  const char* computer = record.GetComputerName();
  json.Key("computer");
  json.Ansi(computer ? computer : "");
  const std::string sid = SidText(record);
  json.Key("user");
  if (const char* name = AccountName(record, sid))
    json.Ansi(name);
  else
    json.Null();
  json.Key("sid");
  if (sid.empty())
    json.Null();
  else
    json.Text(sid);
  json.BeginArray("strings");
  ForEachInsertionString(record, [&](std::string_view string) { json.Ansi(string); });
  json.EndArray();
  json.Key("data");
  json.HexDataOf(record);
  const char* message = record.GetTranslation();
  if (withMessage) {
    json.Key("message");
    json.Ansi(message ? message : "");
  }
  json.Key("message_found");
  json.Bool(IsMessageFound(message));
}

void WriteOriginJsonFields(JsonWriter& json, const RecordContext& context) {
  if (!context.origin) return;
  const struct {
    const char* key;
    const std::string& value;
  } fields[] = {{"log_file", context.origin->logFile},
                {"machine", context.origin->machine},
                {"server", context.origin->server}};
  for (const auto& field : fields)
    if (!field.value.empty()) {
      json.Key(field.key);
      json.Text(ValidUtf8(field.value));
    }
}

void WriteProvenanceJsonFields(JsonWriter& json, const RecordContext& context) {
  const evtkit::win32::RecoveredRecord* found = context.provenance;
  if (!found) return;
  json.Key("provenance");
  json.Text(evtkit::win32::ProvenanceName(found->provenance));
  if (found->provenance == evtkit::win32::Provenance::kLive) return;
  json.Key("provenance_file");
  json.Text(ValidUtf8(found->file));
  json.Key("provenance_offset");
  json.Number(found->offset);
  if (!found->otherOffsets.empty()) {
    json.BeginArray("provenance_other_offsets");
    for (std::uint64_t offset : found->otherOffsets) json.Number(offset);
    json.EndArray();
  }
  if (found->checksumsHeld) {
    json.Key("checksums_held");
    json.Bool(*found->checksumsHeld);
  }
}

namespace {

class JsonPrinter final : public RecordPrinter {
 public:
  explicit JsonPrinter(std::FILE* out) : out_(out) {}
  void Print(CEvtStruct& record, const RecordContext& context) override {
    line_.clear();
    JsonWriter json(line_);
    json.BeginObject();
    WriteRecordJsonFields(json, record, context, true);
    WriteEvtxEventJsonFields(json, record, context);
    WriteOriginJsonFields(json, context);
    WriteProvenanceJsonFields(json, context);
    json.EndObject();
    line_ += '\n';
    std::fwrite(line_.data(), 1, line_.size(), out_);
  }

 private:
  std::FILE* out_;
  std::string line_;  // one buffer, reused from record to record
};

}  // namespace

std::unique_ptr<RecordPrinter> MakeJsonPrinter(std::FILE* out) { return std::make_unique<JsonPrinter>(out); }

}  // namespace evtkit::host
