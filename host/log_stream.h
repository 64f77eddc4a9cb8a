#pragma once
// The command line's stream of a log: the library's record stream, with what fails said on
// standard error in the command's words.
#include "sources/log_record_stream.h"

namespace evtkit::host {

class LogStream : public evtkit::sources::LogRecordStream {
 public:
  // As the library's, and a failure is printed ("evtkit: cannot open ...") unless quiet.
  bool OpenLog(const std::string& server, const std::string& log);
  bool OpenFile(const std::string& path);
  // Failures to open are not printed (a second look at a log reported elsewhere).
  void SetQuiet(bool quiet) { quiet_ = quiet; }

  // As the library's; a read error is printed once.
  const EVENTLOGRECORD* Next();

  // Prints to standard error what the service skipped or found wrong in the log.
  void ReportProblems() const;

 private:
  bool Opened(bool opened);

  bool quiet_ = false;
  bool readErrorReported_ = false;
};

}  // namespace evtkit::host
