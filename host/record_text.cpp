// --format text: a header line and the message of each record, for a person at a terminal.
#include <filesystem>

#include "host/record_fields.h"
#include "host/record_output.h"
#include "win32/kernel32/ansi_text.h"

namespace evtkit::host {
namespace {

void PrintStrings(CEvtStruct& record, std::FILE* out);
void PrintProvenance(const evtkit::win32::RecoveredRecord* found, std::FILE* out);

void PrintText(CEvtStruct& record, const RecordContext& context, std::FILE* out) {
  const char* translation = record.GetTranslation();
  std::string message = TerminalAnsi(translation);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  std::string indented;
  for (char ch : message) {
    if (ch == '\r') continue;
    indented += ch;
    if (ch == '\n') indented += "    ";
  }
  // The account's name; its SID when this machine cannot name it; "-" when there is no user.
  std::string sid = SidText(record);
  const char* name = AccountName(record, sid);
  std::string user = name ? TerminalAnsi(name) : sid.empty() ? std::string("-") : sid;
  // Where the record came from, when the read names it: the header line ends with it.
  std::string origin;
  if (context.origin) {
    const struct {
      const char* label;
      const std::string& value;
    } fields[] = {{"file", context.origin->logFile},
                  {"machine", context.origin->machine},
                  {"server", context.origin->server}};
    for (const auto& field : fields)
      if (!field.value.empty()) {
        origin += "  ";
        origin += field.label;
        origin += ' ';
        origin += TerminalText(field.value);
      }
  }
  std::fprintf(out, "#%u  %s  %s  %s  id %u (0x%08X)  category %u  user %s  computer %s%s\n    %s\n",
               record.GetRecordNumber(), context.times->Write(record.GetTimeGenerated()).c_str(),
               EventTypeName(record.GetEventType()), TerminalAnsi(record.GetSourceName()).c_str(),
               record.GetEventId() & 0xFFFF, record.GetEventId(), record.GetEventCategory(), user.c_str(),
               TerminalAnsi(record.GetComputerName()).c_str(), origin.c_str(), indented.c_str());
  // Where no message was found the strings are all the record says: they are shown.
  if (!IsMessageFound(translation)) PrintStrings(record, out);
  PrintProvenance(context.provenance, out);
}

// "    provenance: slack SecEvent.Evt offset 0x1a30 (checksums held)" for a record that the log
// does not serve; nothing for a live one.
void PrintProvenance(const evtkit::win32::RecoveredRecord* found, std::FILE* out) {
  if (!found || found->provenance == evtkit::win32::Provenance::kLive) return;
  std::string line = "    provenance: ";
  line += evtkit::win32::ProvenanceName(found->provenance);
  line += ' ';
  line += TerminalText(std::filesystem::path(found->file).filename().string());
  char offset[32];
  std::snprintf(offset, sizeof offset, " offset 0x%llx", static_cast<unsigned long long>(found->offset));
  line += offset;
  for (std::uint64_t other : found->otherOffsets) {
    std::snprintf(offset, sizeof offset, ", 0x%llx", static_cast<unsigned long long>(other));
    line += offset;
  }
  if (found->checksumsHeld) line += *found->checksumsHeld ? " (checksums held)" : " (checksums failed)";
  line += '\n';
  std::fputs(line.c_str(), out);
}

void PrintStrings(CEvtStruct& record, std::FILE* out) {
  std::string strings;
  ForEachInsertionString(record, [&](std::string_view string) {
    strings += strings.empty() ? "    strings: \"" : ", \"";
    strings += TerminalText(evtkit::win32::Utf8FromAnsi(string), true);
    strings += '"';
  });
  if (strings.empty()) return;
  strings += '\n';
  std::fputs(strings.c_str(), out);
}

class TextPrinter final : public RecordPrinter {
 public:
  explicit TextPrinter(std::FILE* out) : out_(out) {}
  void Print(CEvtStruct& record, const RecordContext& context) override { PrintText(record, context, out_); }

 private:
  std::FILE* out_;
};

}  // namespace

std::unique_ptr<RecordPrinter> MakeTextPrinter(std::FILE* out) { return std::make_unique<TextPrinter>(out); }

}  // namespace evtkit::host
