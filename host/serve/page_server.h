#pragma once
// The server of `evtkit serve`: the page's files and its JSON endpoints over the machines given.
//   GET /api/logs                         the machines and their logs (counts, spans, marks)
//   GET /api/progress?log=ID              how far the log's index has been read
//   GET /api/records?log=ID&from=&count=  rows of the filtered view (filters: code, source,
//                                         level, since, until, text, record, as `read` has them)
//   GET /api/record/N?log=ID&function=F   one record whole: its JSON fields, its XML, its
//                                         translation by the rule function F
//   GET /api/histogram?log=ID&buckets=    the filtered view's records over time
//   GET /api/export?log=ID&format=        the filtered view as json, csv or timesketch
//   GET /api/functions                    the rule functions that translate
#include <memory>
#include <string>
#include <vector>

#include "host/log_sources.h"
#include "host/time_writer.h"

namespace evtkit::host::serve {

class PageServer {
 public:
  // Reads the machines' lists of logs; `times` writes the times the page shows.
  PageServer(std::vector<SourceMachine> machines, const TimeWriter& times);
  ~PageServer();

  // Binds to the address and port (0: any free port); the port bound, or -1 with the reason.
  int Bind(const std::string& address, int port, std::string& problem);
  // Answers requests until Stop.
  void Run();
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace evtkit::host::serve
