#include "support/memcheck_probe.h"

#if EVTKIT_MEMCHECK_REQUESTS
#include <valgrind/memcheck.h>
#endif

namespace evtkit::support {

bool RunningUnderMemcheck() noexcept {
#if EVTKIT_MEMCHECK_REQUESTS
  static const bool under = [] {
    if (!RUNNING_ON_VALGRIND) return false;
    unsigned char probe = 0, bits = 0;
    return VALGRIND_GET_VBITS(&probe, &bits, 1) == 1;
  }();
  return under;
#else
  return false;
#endif
}

}  // namespace evtkit::support
