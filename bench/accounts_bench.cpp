// Account lookups as reading a log makes them: one per record, most of them for the same few
// identifiers (SYSTEM, a handful of users).
#include <benchmark/benchmark.h>

#include <vector>

#include "win32/advapi32/accounts.h"
#include "win32/advapi32/sid_text.h"

namespace {

void LookupWellKnownAccount(benchmark::State& state) {
  const auto sid = *evtkit::win32::SidFromText("S-1-5-19");
  char name[256], domain[256];
  SID_NAME_USE use;
  for (auto _ : state) {
    DWORD nameSize = sizeof name, domainSize = sizeof domain;
    benchmark::DoNotOptimize(LookupAccountSidA(nullptr, const_cast<std::uint8_t*>(sid.data()), name, &nameSize,
                                               domain, &domainSize, &use));
  }
}

void LookupUnknownAccount(benchmark::State& state) {
  const auto sid = *evtkit::win32::SidFromText("S-1-5-21-1-2-3-1001");
  char name[256], domain[256];
  SID_NAME_USE use;
  for (auto _ : state) {
    DWORD nameSize = sizeof name, domainSize = sizeof domain;
    benchmark::DoNotOptimize(LookupAccountSidA(nullptr, const_cast<std::uint8_t*>(sid.data()), name, &nameSize,
                                               domain, &domainSize, &use));
  }
}

}  // namespace

BENCHMARK(LookupWellKnownAccount);
BENCHMARK(LookupUnknownAccount);
