#pragma once
// The library reads with one local machine at a time and its caches follow that machine: the
// server's threads (requests, the indexing of logs) take turns at it, each holding this lock
// for one step (a request, a batch of records indexed).
#include <mutex>

namespace evtkit::host::serve {

std::mutex& LibraryMutex();

}  // namespace evtkit::host::serve
