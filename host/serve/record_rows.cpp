/*
 * Writes one record as a JSON object for a row of the page, with only the first line of its
 * message, shortened if long. Text in the machine's code page is converted on the way.
 */
#include "host/serve/record_rows.h"

#include <string>

#include "host/record_output.h"

namespace evtkit::host::serve {
namespace {

// Characters of a message's first line in a row.
constexpr std::size_t kRowMessageLength = 300;

std::string FirstLine(const char* message) {
  std::string line = AnsiToUtf8(message ? message : "");
  const std::size_t end = line.find_first_of("\r\n");
  if (end != std::string::npos) line.resize(end);
  if (line.size() > kRowMessageLength) {
    // The limit counts bytes. If byte 300 continues a two-byte character, the cut moves back to
    // 299 and drops that character whole.
    std::size_t cut = kRowMessageLength;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    line.resize(cut);
    line += "\u2026";
  }
  return line;
}

}  // namespace

void WriteRowJson(JsonWriter& json, CEvtStruct& record, std::size_t row, const TimeWriter& times) {
  json.BeginObject();
  json.Key("row");
  json.Number(row);
  json.Key("record");
  json.Number(record.GetRecordNumber());
  json.Key("time");
  json.Text(times.Write(record.GetTimeGenerated()));
  json.Key("level");
  json.Text(EventTypeName(record.GetEventType()));
  json.Key("source");
  json.Ansi(record.GetSourceName() ? record.GetSourceName() : "");
  json.Key("event_code");
  // The low 16 bits are the code: 0xC0001B58 gives 7000.
  json.Number(record.GetEventId() & 0xFFFF);
  json.Key("user");
  const std::string sid = SidText(record);
  // The account's name if there is one, else the SID, else null.
  if (const char* name = AccountName(record, sid))
    json.Ansi(name);
  else if (!sid.empty())
    json.Text(sid);
  else
    json.Null();
  json.Key("computer");
  json.Ansi(record.GetComputerName() ? record.GetComputerName() : "");
  json.Key("message");
  json.Text(FirstLine(record.GetTranslation()));
  json.EndObject();
}

}  // namespace evtkit::host::serve
