#include "host/serve/library_lock.h"

namespace evtkit::host::serve {

std::mutex& LibraryMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace evtkit::host::serve
