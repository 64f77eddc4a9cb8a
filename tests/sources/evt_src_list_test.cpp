#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "classlib/carchive.h"
#include "classlib/memory/allocation_failure.h"
#include "sources/evt_src.h"
#include "common/record_builder.h"
#include "common/source_walk.h"

using evtkit::testing::AsRecord;
using evtkit::testing::BuildRecord;
using evtkit::testing::Numbers;
using evtkit::testing::RecordSpec;

namespace {
CEvtStruct* NewRecord(DWORD number) {
  RecordSpec spec;
  spec.recordNumber = number;
  auto bytes = BuildRecord(spec);
  return new CEvtStruct(AsRecord(bytes));
}

// The custom-log flag as the source writes it: the 16-bit value after the event log size.
int CustomLogFlag(CEvtSrc& source) {
  CMemFile file;
  CArchive archive(&file, CArchive::store);
  source.Serialize(archive);
  archive.Close();
  const auto& bytes = file.GetData();
  return bytes.size() < 6 ? -1 : bytes[4] | bytes[5] << 8;
}

}  // namespace

TEST(EvtSrcConstruction, DefaultNamesNothing) {
  CEvtSrc source;
  EXPECT_EQ(source.GetEventSourceName(), "\\\\NoServerDefined\\NoSourceDefined");
  EXPECT_EQ(source.GetServerName(), "NoServerDefined");
  EXPECT_EQ(source.GetSourceName(), "NoSourceDefined");
  EXPECT_EQ(source.GetEventLogSize(), 0u);
  EXPECT_EQ(source.GetEventListSize(), 0u);
  POSITION p = reinterpret_cast<POSITION>(1);
  EXPECT_EQ(source.GetOldestEventPosition(p), 0);
  EXPECT_EQ(p, nullptr);
  // No server of that name exists: the error Windows gives for an unreachable server.
  EXPECT_EQ(source.OpenLog(), 1722u);
  source.CloseLog();  // never opened: nothing happens
}

TEST(EvtSrcConstruction, ComposesTheEventSourceName) {
  CEvtSrc source("Server1", "System");
  EXPECT_EQ(source.GetEventSourceName(), "\\\\Server1\\System");
  EXPECT_EQ(source.GetServerName(), "Server1");
  EXPECT_EQ(source.GetSourceName(), "System");
}

// The system's own logs are no custom logs, whatever the case of their names; a name that only
// begins like one of them, and any other name, is.
TEST(EvtSrcConstruction, TheSystemsOwnLogsAreNotCustomInAnyLetterCase) {
  struct Case {
    const char* name;
    int customLog;
  };
  const Case cases[] = {
      {"System", 0},       {"Security", 0}, {"Application", 0}, {"security", 0},     {"APPLICATION", 0},
      {"sYsTeM", 0},       {"SECURITY", 0}, {"Applications", 1}, {"Sys", 1},         {"", 1},
      {"System ", 1},      {"Custom", 1},   {"Directory Service", 1},
  };
  for (const Case& c : cases) {
    CEvtSrc source("WKS01", c.name);
    EXPECT_EQ(CustomLogFlag(source), c.customLog) << '"' << c.name << '"';
    // Copies and assigned sources carry the flag.
    CEvtSrc copy(source);
    EXPECT_EQ(CustomLogFlag(copy), c.customLog) << "copy of \"" << c.name << '"';
    CEvtSrc assigned;
    assigned = source;
    EXPECT_EQ(CustomLogFlag(assigned), c.customLog) << "assigned from \"" << c.name << '"';
  }
  CEvtSrc unnamed;
  EXPECT_EQ(CustomLogFlag(unnamed), 1);
}

TEST(EvtSrcList, AddWalkRemoveAndClear) {
  CEvtSrc source("", "Custom");
  for (DWORD n : {1u, 2u, 3u}) source.AddNewEvent(NewRecord(n));
  EXPECT_EQ(source.GetEventLogSize(), 3u);
  EXPECT_EQ(source.NewEventsAvailable(), 0);
  EXPECT_EQ(Numbers(source), (std::vector<DWORD>{1, 2, 3}));

  POSITION p;
  source.GetOldestEventPosition(p);
  CEvtStruct* first = nullptr;
  POSITION firstPosition = p;
  source.GetEvent(first, p);
  EXPECT_EQ(source.RemoveEvent(firstPosition), 1);
  EXPECT_EQ(Numbers(source), (std::vector<DWORD>{2, 3}));
  EXPECT_EQ(source.GetEventLogSize(), 2u);
  EXPECT_EQ(first->GetRecordNumber(), 1u) << "the removed record belongs to the caller now";
  delete first;

  CEvtStruct* untouched = reinterpret_cast<CEvtStruct*>(0x1);
  POSITION none = nullptr;
  EXPECT_EQ(source.GetEvent(untouched, none), 0);
  EXPECT_EQ(untouched, reinterpret_cast<CEvtStruct*>(0x1));

  EXPECT_EQ(source.ClearEvents(), 1);
  EXPECT_EQ(source.GetEventListSize(), 0u);
  EXPECT_EQ(source.GetEventLogSize(), 0u);
  EXPECT_EQ(source.ClearEvents(), 1);
}

TEST(EvtSrcList, CopiesHoldTheirOwnRecords) {
  CEvtSrc source("", "Application");
  for (DWORD n : {5u, 6u}) source.AddNewEvent(NewRecord(n));
  CEvtSrc copy(source);
  EXPECT_EQ(Numbers(copy), (std::vector<DWORD>{5, 6}));
  EXPECT_EQ(copy.GetEventLogSize(), 2u);
  source.ClearEvents();
  EXPECT_EQ(Numbers(copy), (std::vector<DWORD>{5, 6}));

  CEvtSrc assigned;
  assigned = copy;
  EXPECT_EQ(assigned.GetEventSourceName(), "\\\\\\Application");
  EXPECT_EQ(Numbers(assigned), (std::vector<DWORD>{5, 6}));
  assigned = &assigned;  // self-assignment keeps the records
  EXPECT_EQ(Numbers(assigned), (std::vector<DWORD>{5, 6}));
  EXPECT_EQ(assigned == assigned, 0);
  EXPECT_EQ(assigned != assigned, 1);
}

TEST(EvtSrcList, NewEventsAvailableWhenSizeDiffers) {
  CEvtSrc source;
  EXPECT_EQ(source.NewEventsAvailable(), 0);
  source.AddNewEvent(NewRecord(1));
  EXPECT_EQ(source.NewEventsAvailable(), 0);
  CBook book;
  EXPECT_EQ(source.AddBookmark(book), 0);
  EXPECT_EQ(source.GetBookmark("x", book), 0);
  EXPECT_EQ(source.RemoveBookmark("x"), 0);
  CEvtStruct record;
  EXPECT_EQ(source.GetNewEvent(record), 0);
  EXPECT_EQ(source.SetContinous(nullptr, 1), 0);
}

namespace {
// The record numbers of the list, head to tail; 0 stands for a null entry.
std::vector<DWORD> Entries(const CEvtSrc& source) {
  std::vector<DWORD> entries;
  POSITION p;
  source.GetOldestEventPosition(p);
  for (CEvtStruct* record = nullptr; source.GetEvent(record, p);) entries.push_back(record ? record->GetRecordNumber() : 0);
  return entries;
}
}  // namespace

// A null entry (AddNewEvent with no record) stays a null entry: copying and assignment keep it
// null, the archive writes it as the null object and reads it back as a null entry.
TEST(EvtSrcNullEntries, CopiesAndTheArchiveKeepThemNull) {
  CEvtSrc source("WKS01", "System");
  source.AddNewEvent(NewRecord(1));
  source.AddNewEvent(nullptr);
  source.AddNewEvent(NewRecord(3));
  const std::vector<DWORD> expected = {1, 0, 3};
  ASSERT_EQ(Entries(source), expected);
  CEvtSrc copy(source);
  EXPECT_EQ(Entries(copy), expected);
  CEvtSrc assigned;
  assigned = source;
  EXPECT_EQ(Entries(assigned), expected);
  assigned = &copy;
  EXPECT_EQ(Entries(assigned), expected);

  CMemFile stored;
  {
    CArchive archive(&stored, CArchive::store);
    archive << static_cast<const CObject*>(&source);
    archive.Close();
  }
  const std::vector<BYTE> bytes = stored.Detach();
  CMemFile file(bytes.data(), static_cast<UINT>(bytes.size()));
  CArchive archive(&file, CArchive::load);
  std::unique_ptr<CObject> loaded(archive.ReadObject(RUNTIME_CLASS(CEvtSrc)));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(archive.GetBytesRemaining(), 0u);
  EXPECT_EQ(Entries(*static_cast<CEvtSrc*>(loaded.get())), expected);
  EXPECT_EQ(static_cast<CEvtSrc*>(loaded.get())->ClearEvents(), 1);
}

namespace {
// Fails the allocation that the hook is asked about the g_failAt-th time.
int g_failAt = 0;
int g_allocations = 0;
bool FailTheChosenAllocation(std::size_t) { return ++g_allocations == g_failAt; }

// Runs `step` with the allocation numbered `failAt` failing; whether it failed.
template <typename Step>
bool FailsWithAllocation(int failAt, Step step) {
  g_allocations = 0;
  g_failAt = failAt;
  evtkit::classlib::SetAllocationFailureHook(FailTheChosenAllocation);
  bool failed = false;
  try {
    step();
  } catch (CMemoryException* e) {
    e->Delete();
    failed = true;
  }
  evtkit::classlib::SetAllocationFailureHook(nullptr);
  return failed;
}
}  // namespace

// Under memory failure at each allocation in turn: an assignment that fails leaves its target
// as it was (its list, records and names), a copy that fails leaves nothing behind (the
// sanitizer build finds what leaks), and both succeed once every allocation does.
TEST(EvtSrcMemoryFailure, AssignmentLeavesItsTargetAndACopyLeaksNothing) {
  CEvtSrc source("WKS01", "System");
  source.AddNewEvent(NewRecord(1));
  source.AddNewEvent(nullptr);
  source.AddNewEvent(NewRecord(3));
  const std::vector<DWORD> expected = {1, 0, 3};
  bool assigned = false, copied = false;
  int failures = 0;
  for (int failAt = 1; failAt < 500 && !(assigned && copied); ++failAt) {
    SCOPED_TRACE(failAt);
    CEvtSrc target("OTHER", "Application");
    target.AddNewEvent(NewRecord(7));
    if (!assigned) {
      if (FailsWithAllocation(failAt, [&] { target = source; })) {
        ++failures;
        EXPECT_EQ(Entries(target), std::vector<DWORD>{7});
        EXPECT_EQ(target.GetServerName(), "OTHER");
        EXPECT_EQ(target.GetSourceName(), "Application");
        EXPECT_EQ(target.GetEventLogSize(), 1u);
      } else {
        EXPECT_EQ(Entries(target), expected);
        EXPECT_EQ(target.GetSourceName(), "System");
        assigned = true;
      }
    }
    if (!copied) {
      std::vector<DWORD> entries;
      if (FailsWithAllocation(failAt, [&] {
            CEvtSrc copy(source);
            entries = Entries(copy);
          }))
        ++failures;
      else
        copied = entries == expected;
    }
  }
  EXPECT_TRUE(assigned);
  EXPECT_TRUE(copied);
  EXPECT_GT(failures, 2) << "the hook reached the allocations of copying";
}
