#include <cstdio>
#include <cstdlib>

#include "readers/readers.h"

namespace evtkit::fuzz {

void Broken(const char* what) {
  std::fprintf(stderr, "reader promise broken: %s\n", what);
  std::abort();
}

}  // namespace evtkit::fuzz
