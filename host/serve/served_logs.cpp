#include "host/serve/served_logs.h"

#include "machine/machine.h"
#include "sources/machine_logs.h"

namespace evtkit::host::serve {

LogCatalog::LogCatalog(std::vector<SourceMachine> machines) {
  for (std::size_t place = 0; place < machines.size(); ++place) {
    UseSourceMachine(machines[place]);
    auto& local = evtkit::win32::LocalMachine();
    ServedMachine served;
    served.machine = machines[place];
    served.label = machines[place].kind == SourceMachine::Kind::kFolder ? machines[place].folder : "sample machine";
    served.warnings = local.Warnings();
    for (const auto& log : sources::FindMachineLogs(local)) {
      ServedLog entry;
      entry.machine = place;
      entry.id = std::to_string(place) + "/" + log.name;
      entry.name = log.name;
      entry.channel = log.channel;
      entry.windowsFile = log.windowsFile;
      entry.missing = !log.inFiles;
      if (log.file)
        entry.summary = sources::SummariseLogFile(*log.file);
      else if (log.inFiles)
        entry.summary = sources::SummariseLogFile(local, *log.inFiles);
      logs_.push_back(std::move(entry));
    }
    machines_.push_back(std::move(served));
  }
}

const ServedLog* LogCatalog::Find(const std::string& id) const {
  for (const auto& log : logs_)
    if (log.id == id) return &log;
  return nullptr;
}

bool OpenServedLog(const LogCatalog& catalog, const ServedLog& log, LogStream& stream) {
  UseSourceMachine(catalog.MachineOf(log).machine);
  stream.SetQuiet(true);
  return stream.OpenLog("", log.name);
}

}  // namespace evtkit::host::serve
