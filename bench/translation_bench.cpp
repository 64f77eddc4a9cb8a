// Translating records: the function lookup and call of CTrans, and the work of the shipped
// rule modules (found in <build>/bin, beside the evtkit program).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "win32/advapi32/ansi_event_record.h"
#include "support/program_path.h"
#include "records/evt_struct.h"
#include "results/evt_info.h"
#include "rules/trans.h"

namespace {

CTrans& Translator() {
  static CTrans* translator = [] {
    // This program lives in <build>/bench; the rule modules lie in <build>/bin.
    evtkit::win32::SetProgramPathOverride(evtkit::win32::ProgramDirectory().parent_path() / "bin" / "evtkit");
    return new CTrans;
  }();
  return *translator;
}

std::vector<std::uint8_t> LogonRecord() {
  evtkit::win32::DecodedLogRecord record;
  record.recordNumber = 756;
  record.timeGenerated = record.timeWritten = 1300000000;
  record.eventId = 4624;
  record.eventType = EVENTLOG_AUDIT_SUCCESS;
  record.sourceName = u"Microsoft-Windows-Security-Auditing";
  record.computerName = u"WIN-03DLIIOFRRA";
  record.strings = {u"S-1-5-18", u"WIN-03DLIIOFRRA$", u"WORKGROUP", u"0x3e7", u"S-1-5-21-1-2-3-1000", u"fsir",
                    u"WIN-03DLIIOFRRA", u"0xe00b6", u"2", u"Advapi  ", u"Negotiate", u"WIN-03DLIIOFRRA",
                    u"{00000000-0000-0000-0000-000000000000}", u"-", u"-", u"0", u"0x224",
                    u"C:\\Windows\\System32\\lsass.exe", u"-", u"-"};
  record.data.assign(64, 0x5A);
  return evtkit::win32::AnsiEventLogRecord(record, [](std::u16string_view text) {
    std::string out;
    for (char16_t c : text) out.push_back(static_cast<char>(c));
    return out;
  });
}

void Translate(benchmark::State& state, const char* function) {
  CTrans& translator = Translator();
  std::vector<std::uint8_t> bytes = LogonRecord();
  CEvtStruct record(reinterpret_cast<const EVENTLOGRECORD*>(bytes.data()));
  record.GetUserString();  // derived once, as ReadLog does
  for (auto _ : state) {
    CEvtInfo info;
    translator.Translate(&record, info, function);
    benchmark::DoNotOptimize(info.GetCount());
  }
}

void BM_TranslateHeader(benchmark::State& state) { Translate(state, ""); }
void BM_TranslateHexDump(benchmark::State& state) { Translate(state, "TranslateHexDump"); }
void BM_TranslateSecurityLogon(benchmark::State& state) { Translate(state, "TranslateSecurityLogon"); }
// An unknown name: the lookup, the fallback lookup and the hex dump.
void BM_TranslateFallback(benchmark::State& state) { Translate(state, "NoSuchFunction"); }

void BM_CopyTranslationResult(benchmark::State& state) {
  CTrans& translator = Translator();
  std::vector<std::uint8_t> bytes = LogonRecord();
  CEvtStruct record(reinterpret_cast<const EVENTLOGRECORD*>(bytes.data()));
  CEvtInfo info;
  translator.Translate(&record, info, "TranslateSecurityLogon");
  for (auto _ : state) {
    CEvtInfo copy(info);
    benchmark::DoNotOptimize(copy.GetCount());
  }
}

BENCHMARK(BM_TranslateHeader);
BENCHMARK(BM_TranslateHexDump);
BENCHMARK(BM_TranslateSecurityLogon);
BENCHMARK(BM_TranslateFallback);
BENCHMARK(BM_CopyTranslationResult);

}  // namespace
