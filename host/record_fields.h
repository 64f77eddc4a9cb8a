#pragma once
// What the record printers share: a record's fields as every format reads them, and the
// direct writers of JSON text and terminal text. JSON lines are written directly, without a
// document tree: a log of a million records is printed in one pass, and the text of a record
// costs one buffer, reused.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "host/record_printer.h"
#include "host/terminal_text.h"
#include "records/evt_struct.h"

namespace evtkit::host {

// Log text in the machine's code page, in UTF-8.
std::string AnsiToUtf8(const char* ansi);
// Text of this host (a path, a name from the command line) as valid UTF-8: a byte that
// begins no valid sequence stands as U+FFFD.
std::string ValidUtf8(std::string_view text);
// The account's name, or null when the record names no user (`sid` empty) or this machine
// cannot name its SID: the library then gives its "N/A", which is no account's name.
const char* AccountName(CEvtStruct& record, const std::string& sid);
// False only for the fallback text that stands where no message was found.
bool IsMessageFound(const char* message);
// "Information", "Audit Failure", ... ("Unknown" for a type no event has).
const char* EventTypeName(std::uint16_t type);

// Log text in the machine's code page as terminal text (host/terminal_text.h).
std::string TerminalAnsi(const char* ansi);

// The record's data as lowercase hexadecimal digits.
void AppendHexData(std::string& hex, const CEvtStruct& record);
std::string HexData(const CEvtStruct& record);

// A JSON string of UTF-8 text; DEL and C1 controls are escaped too, so that a line shown on a
// terminal carries no control character of the log.
void AppendJsonString(std::string& out, std::string_view utf8);
// ANSI text as a JSON string in UTF-8.
void AppendJsonAnsi(std::string& out, std::string_view ansi);

// Writes one JSON object after another into a string, placing the commas: Key, then a value.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}
  void BeginObject(const char* key = nullptr) {
    if (key) Key(key);
    else Separate();
    out_ += '{';
    needComma_ = false;
  }
  void EndObject() {
    out_ += '}';
    needComma_ = true;
  }
  void BeginArray(const char* key = nullptr) {
    if (key) Key(key);
    else Separate();
    out_ += '[';
    needComma_ = false;
  }
  void EndArray() {
    out_ += ']';
    needComma_ = true;
  }
  void Key(const char* key) {
    Separate();
    out_ += '"';
    out_ += key;
    out_ += "\":";
    needComma_ = false;  // its value follows without a comma
  }
  // A key of text from the log (an event's own names), escaped as a string value is.
  void TextKey(std::string_view utf8) {
    Separate();
    AppendJsonString(out_, utf8);
    out_ += ':';
    needComma_ = false;
  }
  // Values: after Key, or as an array's elements.
  void Number(unsigned long long value) {
    Separate();
    out_ += std::to_string(value);
    needComma_ = true;
  }
  void Text(std::string_view utf8) {
    Separate();
    AppendJsonString(out_, utf8);
    needComma_ = true;
  }
  void Ansi(std::string_view ansi) {
    Separate();
    AppendJsonAnsi(out_, ansi);
    needComma_ = true;
  }
  void Bool(bool value) {
    Separate();
    out_ += value ? "true" : "false";
    needComma_ = true;
  }
  void Null() {
    Separate();
    out_ += "null";
    needComma_ = true;
  }
  // The record's data as a string of hexadecimal digits.
  void HexDataOf(const CEvtStruct& record) {
    Separate();
    out_ += '"';
    AppendHexData(out_, record);
    out_ += '"';
    needComma_ = true;
  }

 private:
  // A key or value that follows another in the same object or array gets its comma.
  void Separate() {
    if (needComma_) out_ += ',';
  }

  std::string& out_;
  bool needComma_ = false;
};

// The record's fields as the json format writes them, from record_number to message_source;
// timesketch writes the same fields but the message and its source, and the message first.
void WriteRecordJsonFields(JsonWriter& json, CEvtStruct& record, const RecordContext& context, bool withMessage);
// message_source: where the message came from (road, module, language, message_number), null
// where that is not known.
void WriteMessageSourceJson(JsonWriter& json, const messages::RecordMessageSource* source);
// The origin's fields that are not empty: log_file, machine, server.
void WriteOriginJsonFields(JsonWriter& json, const RecordContext& context);

// The provenance of a record of a read of recovered records: provenance ("live", "slack",
// "carved"), and for one that is not live provenance_file, provenance_offset,
// provenance_other_offsets (where else it was found, when anywhere) and, for .evtx,
// checksums_held. Nothing when the context has no provenance.
void WriteProvenanceJsonFields(JsonWriter& json, const RecordContext& context);

// The printers of each format.
std::unique_ptr<RecordPrinter> MakeTextPrinter(std::FILE* out);
std::unique_ptr<RecordPrinter> MakeJsonPrinter(std::FILE* out);
std::unique_ptr<RecordPrinter> MakeCsvPrinter(std::FILE* out, const OriginColumns& columns);
std::unique_ptr<RecordPrinter> MakeTimesketchPrinter(std::FILE* out);
std::unique_ptr<RecordPrinter> MakeEcsPrinter(std::FILE* out);

}  // namespace evtkit::host
