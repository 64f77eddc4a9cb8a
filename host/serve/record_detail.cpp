/*
 * Builds the JSON of one record by letting the record printers write into memory and joining what
 * they wrote with the translation by a rule function. The printed JSON goes in as it is, while the
 * XML, the function's name and the error are quoted as strings. A translation that fails with a
 * CString leaves the rest whole: its reason goes into a member of its own.
 */
#include "host/serve/record_detail.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host/record_fields.h"
#include "host/record_output.h"
#include "host/record_xml.h"
#include "host/translation_output.h"
#include "rules/trans.h"

namespace evtkit::host::serve {
namespace {

// Text written by a printer to a FILE* of memory.
class MemoryFile {
 public:
  MemoryFile() : file_(open_memstream(&data_, &size_)) {}
  // Closing comes first, because it flushes and may still move the buffer; the buffer of
  // open_memstream is the caller's to free.
  ~MemoryFile() {
    if (file_) std::fclose(file_);
    std::free(data_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  std::FILE* File() const { return file_; }
  std::string Text() {
    // The stream brings data_ and size_ up to date only on a flush or close.
    std::fflush(file_);
    return std::string(data_ ? data_ : "", size_);
  }

 private:
  // These two stay declared before file_: their initializers must have run when open_memstream
  // gets their addresses.
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

std::string JsonText(std::string_view utf8) {
  std::string out;
  AppendJsonString(out, utf8);
  return out;
}

// What a printer writes of the record, without its closing line break.
std::string PrintedBy(std::unique_ptr<RecordPrinter> (*make)(std::FILE*), CEvtStruct& record,
                      const RecordContext& context) {
  MemoryFile file;
  // The printer is a temporary, gone at the end of this statement, so anything it writes on
  // destruction is in the text too.
  make(file.File())->Print(record, context);
  std::string text = file.Text();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The translation's JSON, or why there is none.
void TranslationOf(CEvtStruct& record, const std::string& function, const TimeWriter& times, std::string& translation,
                   std::string& problem) {
  CTrans translator;
  void* unused = nullptr;
  // Looked up only to learn whether it exists. An empty name skips this and leaves the choice to
  // Translate.
  if (!function.empty() && !translator.GetFunctionTable().Lookup(function.c_str(), unused)) {
    problem = "no rule module supplies the function \"" + function + "\"";
    return;
  }
  try {
    CEvtInfo info;
    translator.Translate(&record, info, CString(function.c_str()));
    // With `replace`, bytes that are not UTF-8 become U+FFFD; by default dump would throw.
    translation = TranslationJson(record.GetRecordNumber(), info, times)
                      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const CString& failure) {
    problem = AnsiToUtf8(failure.GetString());
  }
}

}  // namespace

std::string RecordDetailJson(CEvtStruct& record, HANDLE log, const messages::RecordMessageSource* messageSource,
                             const std::string& logName, const std::string& function, const TimeWriter& times) {
  RecordContext context;
  RecordOrigin origin;
  context.origin = &origin;
  context.logName = logName;
  context.log = log;
  context.times = &times;
  context.messageSource = messageSource;
  std::string recordJson = PrintedBy(MakeJsonPrinter, record, context);
  std::string xml = PrintedBy(MakeXmlRecordPrinter, record, context);
  std::string translation, translationError;
  TranslationOf(record, function, times, translation, translationError);
  std::string out = "{\"record\":" + recordJson + ",\"xml\":" + JsonText(ValidUtf8(xml));
  out += ",\"function\":" + JsonText(ValidUtf8(function));
  out += ",\"translation\":" + (translation.empty() ? std::string("null") : translation);
  out += ",\"translation_error\":" +
         (translationError.empty() ? std::string("null") : JsonText(ValidUtf8(translationError)));
  out += "}";
  return out;
}

}  // namespace evtkit::host::serve
