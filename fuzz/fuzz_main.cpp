// The libFuzzer entry of one target; EVTKIT_FUZZ_ENTRY names its reader (readers/readers.h).
#include <cstddef>
#include <cstdint>

#include "readers/readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  evtkit::fuzz::EVTKIT_FUZZ_ENTRY(evtkit::fuzz::Input(data, size));
  return 0;
}
