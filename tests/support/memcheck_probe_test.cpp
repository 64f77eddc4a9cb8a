#include "support/memcheck_probe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace {

// What valgrind itself shows of its tool: it preloads the tool's own library into the process.
bool MemcheckPreloaded() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload && std::string_view(preload).find("vgpreload_memcheck") != std::string_view::npos;
}

TEST(MemcheckProbe, AnswersWhetherMemcheckRunsTheProcessAndKeepsItsAnswer) {
  // Natively false; under scripts/memcheck true; under another valgrind tool false.
  const bool under = evtkit::support::RunningUnderMemcheck();
  EXPECT_EQ(under, EVTKIT_MEMCHECK_REQUESTS && MemcheckPreloaded());
  EXPECT_EQ(evtkit::support::RunningUnderMemcheck(), under);
}

}  // namespace
