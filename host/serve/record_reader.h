#pragma once
// Reading chosen records of a served log again, by their numbers, through the same stream and
// rendering as `evtkit read`: each run of consecutive numbers is one seek and one read.
#include <functional>
#include <vector>

#include "host/serve/served_logs.h"
#include "messages/record_message.h"
#include "records/evt_struct.h"

namespace evtkit::host::serve {

struct ReadRecord {
  CEvtStruct& record;
  HANDLE log;
  std::size_t wanted;  // its place in the numbers asked for
  const messages::RecordMessageSource* messageSource;  // where its message came from, when asked
};

// Reads the records of those numbers (in that order, each found once) with their messages
// rendered, holding the library lock; false with the reason in `problem` when the log cannot
// be opened. `withSource` also finds out where each message came from.
bool ReadRecordsByNumber(const LogCatalog& catalog, const ServedLog& log, const std::vector<DWORD>& numbers,
                         bool withSource, const std::function<void(const ReadRecord&)>& visit, std::string& problem,
                         bool render = true);

}  // namespace evtkit::host::serve
