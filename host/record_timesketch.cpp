// --format timesketch: JSON lines as Timesketch imports them: `message`, `datetime` and
// `timestamp_desc` first, then the json format's fields.
#include "host/record_fields.h"
#include "host/record_output.h"

namespace evtkit::host {
namespace {

// The line that stands for a record in the timeline: its message text, or, where no message
// was found, its source, event code and strings, which are all the record says.
void WriteTimelineMessage(JsonWriter& json, std::string& scratch, CEvtStruct& record) {
  const char* message = record.GetTranslation();
  json.Key("message");
  if (IsMessageFound(message)) {
    json.Ansi(message ? message : "");
    return;
  }
  const char* source = record.GetSourceName();
  scratch = source ? source : "";
  scratch += " event ";
  scratch += std::to_string(record.GetEventId() & 0xFFFF);
  bool first = true;
  ForEachInsertionString(record, [&](std::string_view string) {
    scratch += first ? ", strings: \"" : ", \"";
    first = false;
    scratch += string;
    scratch += '"';
  });
  json.Ansi(scratch);
}

class TimesketchPrinter final : public RecordPrinter {
 public:
  explicit TimesketchPrinter(std::FILE* out) : out_(out) {}
  void Print(CEvtStruct& record, const RecordContext& context) override {
    line_.clear();
    JsonWriter json(line_);
    json.BeginObject();
    WriteTimelineMessage(json, scratch_, record);
    json.Key("datetime");
    json.Text(context.times->Write(record.GetTimeGenerated()));
    json.Key("timestamp_desc");
    json.Text("Event Recorded");
    WriteRecordJsonFields(json, record, context, false);
    WriteOriginJsonFields(json, context);
    WriteProvenanceJsonFields(json, context);
    json.EndObject();
    line_ += '\n';
    std::fwrite(line_.data(), 1, line_.size(), out_);
  }

 private:
  std::FILE* out_;
  std::string line_;     // one buffer, reused from record to record
  std::string scratch_;  // the timeline message of a record without message text
};

}  // namespace

std::unique_ptr<RecordPrinter> MakeTimesketchPrinter(std::FILE* out) {
  return std::make_unique<TimesketchPrinter>(out);
}

}  // namespace evtkit::host
