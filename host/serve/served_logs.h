#pragma once
// The machines a server was given and their logs, as the page lists them. A log is named by the
// page only through its id from this list ("0/System": the machine's place, the log's name), so
// nothing a request says can make the server read another file.
#include <cstddef>
#include <string>
#include <vector>

#include "host/log_sources.h"
#include "sources/log_file_summary.h"

namespace evtkit::host::serve {

struct ServedLog {
  std::string id;
  std::size_t machine = 0;  // its place in the machines
  std::string name;         // as the machine's event-log service opens it
  std::string channel;
  std::string windowsFile;
  bool missing = false;  // the machine names the log, its folder lacks the file
  sources::LogFileSummary summary;
};

struct ServedMachine {
  SourceMachine machine;
  std::string label;  // the folder as given, or "sample machine"
  std::vector<std::string> warnings;
};

class LogCatalog {
 public:
  // Reads each machine's list of logs and sums up each log's file (with the library lock held
  // by the caller).
  explicit LogCatalog(std::vector<SourceMachine> machines);

  const std::vector<ServedMachine>& Machines() const { return machines_; }
  const std::vector<ServedLog>& Logs() const { return logs_; }
  // The log of that id, or null: the only way from a request to a log.
  const ServedLog* Find(const std::string& id) const;
  const ServedMachine& MachineOf(const ServedLog& log) const { return machines_[log.machine]; }

 private:
  std::vector<ServedMachine> machines_;
  std::vector<ServedLog> logs_;
};

// Makes the log's machine the local machine and opens the log quietly; the stream's error
// says why it failed.
bool OpenServedLog(const LogCatalog& catalog, const ServedLog& log, LogStream& stream);

}  // namespace evtkit::host::serve
