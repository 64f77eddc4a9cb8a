// ReadLog over real .evt files made by our writer, in a machine folder of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "classlib/memory/allocation.h"
#include "classlib/memory/allocation_failure.h"
#include "classlib/message_box.h"
#include "writers/evt_file_writer.h"
#include "machine/machine.h"
#include "machine/registry_tree.h"
#include "win32/advapi32/registry.h"
#include "win32/advapi32/sid_text.h"
#include "sources/evt_read_notify.h"
#include "sources/evt_src.h"
#include "common/source_walk.h"
#include "common/temp_folder.h"

namespace fs = std::filesystem;
using evtkit::testing::Numbers;
using evtkit::win32::DecodedLogRecord;

namespace {

DecodedLogRecord Record(DWORD number, std::size_t dataBytes = 0) {
  DecodedLogRecord record;
  record.recordNumber = number;
  record.timeGenerated = 1100000000 + number;
  record.timeWritten = 1100000000 + number;
  record.eventId = 7036;
  record.eventType = EVENTLOG_INFORMATION_TYPE;
  record.sourceName = u"Service Control Manager";
  record.computerName = u"WKS01";
  record.strings = {u"Telnet", u"stopped"};
  record.data.assign(dataBytes, 0xAB);
  return record;
}

std::vector<DecodedLogRecord> Records(DWORD first, DWORD count, std::size_t dataBytes = 0) {
  std::vector<DecodedLogRecord> records;
  for (DWORD n = first; n < first + count; ++n) records.push_back(Record(n, dataBytes));
  return records;
}

const char* const kDomainAccount = "S-1-5-21-900-800-700-5151";

// One machine for the whole test program: the local machine is fixed at its first use.
class ReadLogMachine : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<evtkit::test::TempFolder>("readlog-machine");
    fs::path config = Folder() / "WINDOWS" / "system32" / "config";
    fs::create_directories(config);
    using evtkit::win32::BuildEvtFile;
    using evtkit::win32::WriteEvtFile;
    WriteEvtFile(config / "SysEvent.Evt", BuildEvtFile(Records(1, 25)));
    WriteEvtFile(config / "AppEvent.Evt", BuildEvtFile(Records(1, 100)));
    // A log that has wrapped: its numbers start high and a record is split across the end.
    evtkit::win32::EvtFileLayout wrapped;
    wrapped.fileSize = 0x10000;
    wrapped.startOffset = 0xF000;
    WriteEvtFile(config / "Wrapped.evt", BuildEvtFile(Records(1392, 40), wrapped));
    WriteEvtFile(config / "Large.evt", BuildEvtFile(Records(1, 3, 5000)));
    WriteEvtFile(config / "Empty.evt", BuildEvtFile({}));
    // The oldest record is too large for the first buffer; the newer ones are small.
    auto mixed = Records(1, 10);
    mixed[0] = Record(1, 5000);
    WriteEvtFile(config / "Mixed.evt", BuildEvtFile(mixed));
    // Records of a domain account that the machine knows from its profile list.
    auto ofAnAccount = Records(1, 12);
    for (auto& record : ofAnAccount) record.sid = *evtkit::win32::SidFromText(kDomainAccount);
    WriteEvtFile(config / "Accounts.evt", BuildEvtFile(ofAnAccount));
    evtkit::win32::SetLocalMachineFolder(Folder());
  }
  void TearDown() override { folder_.reset(); }

 private:
  const fs::path& Folder() const { return folder_->Path(); }
  std::unique_ptr<evtkit::test::TempFolder> folder_;
};
const auto* const kMachine = ::testing::AddGlobalTestEnvironment(new ReadLogMachine);

struct Notifications {
  std::vector<int> stepFlags;
  std::vector<POSITION> positions;
  std::vector<CString> names;
  CProgressCtrl* expectedProgress = nullptr;
  bool progressSeenWhenFlagged = true;
};
Notifications* g_notifications = nullptr;

void Collect(CObject* object) {
  auto* notify = static_cast<CEvtReadNotify*>(object);
  g_notifications->stepFlags.push_back(notify->m_StepFlag);
  g_notifications->positions.push_back(notify->m_Position);
  g_notifications->names.push_back(notify->m_EventSourceName);
  if (notify->m_StepFlag && notify->m_pProgress != g_notifications->expectedProgress)
    g_notifications->progressSeenWhenFlagged = false;
}

// One ReadLog call whose callback collects every notification.
struct CollectingRead {
  Notifications seen;
  CProgressCtrl progress;
  CollectingRead() {
    g_notifications = &seen;
    seen.expectedProgress = &progress;
  }
  int operator()(CEvtSrc& source) { return source.ReadLog(Collect, progress); }
};

std::vector<DWORD> Range(DWORD first, DWORD count) {
  std::vector<DWORD> numbers;
  for (DWORD n = first; n < first + count; ++n) numbers.push_back(n);
  return numbers;
}

}  // namespace

TEST(ReadLog, ReadsEveryRecordOldestFirstWithProgressSteps) {
  CEvtSrc source("", "System");
  ASSERT_EQ(source.OpenLog(), 0u);
  EXPECT_EQ(source.GetEventLogSize(), 25u);
  CollectingRead read;
  EXPECT_EQ(read(source), 1);
  EXPECT_EQ(Numbers(source), Range(1, 25));
  EXPECT_EQ(source.NewEventsAvailable(), 0);
  // 25 records: a step every 3rd record, eight in all.
  ASSERT_EQ(read.seen.stepFlags.size(), 25u);
  for (std::size_t i = 0; i < read.seen.stepFlags.size(); ++i) EXPECT_EQ(read.seen.stepFlags[i], (i + 1) % 3 == 0 ? 1 : 0) << i;
  EXPECT_TRUE(read.seen.progressSeenWhenFlagged);
  EXPECT_EQ(read.seen.names.front(), "\\\\\\System");
  // Each notification names the record just added, newest first.
  POSITION head;
  source.GetOldestEventPosition(head);
  EXPECT_EQ(read.seen.positions.back(), head);
  // Every record carries its account name and message text from the start.
  CEvtStruct* record = nullptr;
  source.GetEvent(record, head);
  EXPECT_STREQ(record->GetUserString(), "N/A");
  EXPECT_NE(record->GetTranslation(), nullptr);
}

namespace {
const std::string kProfileList = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// Names the domain account after the last folder of its profile.
void SetProfileOfTheAccount(const char* profilePath) {
  HKEY key = nullptr;
  const std::string path = kProfileList + "\\" + kDomainAccount;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "ProfileImagePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(profilePath),
                           static_cast<DWORD>(std::strlen(profilePath) + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}
}  // namespace

// The account name of each record is the one the machine gave while the log was read: an
// account renamed afterwards does not rename the records already read.
TEST(ReadLog, EachRecordTakesItsAccountNameWhileTheLogIsRead) {
  // The machine serves the other tests as it was: the keys made here go when the test ends.
  struct RemoveTheKeysMade {
    evtkit::win32::RegistryTree& tree = evtkit::win32::LocalMachine().Registry();
    const bool hadSoftware = tree.FindKey(tree.Root(), "SOFTWARE") != nullptr;
    ~RemoveTheKeysMade() {
      if (!hadSoftware) tree.RemoveSubkey(tree.Root(), "SOFTWARE");
      else if (auto* profiles = tree.FindKey(tree.Root(), kProfileList))
        tree.RemoveSubkey(*profiles, kDomainAccount);
    }
  } removeTheKeysMade;
  SetProfileOfTheAccount("C:\\Documents and Settings\\reader");
  CEvtSrc source("", "Accounts");
  ASSERT_EQ(source.OpenLog(), 0u);
  CollectingRead read;
  ASSERT_EQ(read(source), 1);
  ASSERT_EQ(source.GetEventListSize(), 12u);
  SetProfileOfTheAccount("C:\\Documents and Settings\\renamed");
  POSITION p;
  source.GetOldestEventPosition(p);
  CEvtStruct* record = nullptr;
  while (source.GetEvent(record, p)) EXPECT_STREQ(record->GetUserString(), "reader") << record->GetRecordNumber();
  // A record made now from the same bytes takes the account's new name.
  CEvtStruct fresh(record->GetEvent());
  EXPECT_STREQ(fresh.GetUserString(), "renamed");
}

TEST(ReadLog, HundredRecordsGiveTenSteps) {
  CEvtSrc source("", "Application");
  ASSERT_EQ(source.OpenLog(), 0u);
  CollectingRead read;
  ASSERT_EQ(read(source), 1);
  int steps = 0;
  for (int flag : read.seen.stepFlags) steps += flag;
  EXPECT_EQ(steps, 10);
  EXPECT_EQ(source.GetEventListSize(), 100u);
}

TEST(ReadLog, WrappedLogWhoseNumbersStartHighLosesNothing) {
  CEvtSrc source("", "Wrapped");
  ASSERT_EQ(source.OpenLog(), 0u);
  EXPECT_EQ(source.GetEventLogSize(), 40u);
  CollectingRead read;
  ASSERT_EQ(read(source), 1);
  EXPECT_EQ(Numbers(source), Range(1392, 40));
}

TEST(ReadLog, BufferGrowsForARecordLargerThan2048Bytes) {
  CEvtSrc source("", "Large");
  ASSERT_EQ(source.OpenLog(), 0u);
  CollectingRead read;
  ASSERT_EQ(read(source), 1);
  EXPECT_EQ(Numbers(source), Range(1, 3));
  POSITION p;
  source.GetOldestEventPosition(p);
  CEvtStruct* record = nullptr;
  source.GetEvent(record, p);
  EXPECT_EQ(record->GetDataLength(), 5000);
  EXPECT_GT(record->GetEventLength(), 2048u);
}

TEST(ReadLog, EmptyLogAndUnopenedSource) {
  CEvtSrc empty("", "Empty");
  ASSERT_EQ(empty.OpenLog(), 0u);
  CollectingRead read;
  EXPECT_EQ(read(empty), 1);
  EXPECT_EQ(empty.GetEventListSize(), 0u);
  EXPECT_TRUE(read.seen.stepFlags.empty());

  // A source that was never opened: the read ends instead of repeating forever.
  CEvtSrc unopened("", "System");
  EXPECT_EQ(read(unopened), 0);
  EXPECT_EQ(unopened.GetEventListSize(), 0u);
}

TEST(ReadLog, MissingLogFailsWithFileNotFound) {
  CEvtSrc source("", "NoSuchLog");
  EXPECT_EQ(source.OpenLog(), 2u);
  CEvtSrc elsewhere("NoSuchServer", "System");
  EXPECT_EQ(elsewhere.OpenLog(), 1722u);
}

TEST(ReadLog, SecondReadAddsInFrontAndSizeStays) {
  CEvtSrc source("", "System");
  ASSERT_EQ(source.OpenLog(), 0u);
  CollectingRead read;
  ASSERT_EQ(read(source), 1);
  ASSERT_EQ(source.OpenLog(), 0u);  // reopening refreshes the size and reads from the start
  ASSERT_EQ(read(source), 1);
  EXPECT_EQ(source.GetEventListSize(), 50u);
  EXPECT_EQ(source.GetEventLogSize(), 25u);
  EXPECT_EQ(source.NewEventsAvailable(), 1);
}

TEST(ReadLog, CopiesShareTheHandleAndCloseItOnce) {
  auto* source = new CEvtSrc("", "System");
  ASSERT_EQ(source->OpenLog(), 0u);
  CEvtSrc copy(*source);
  CEvtSrc assigned;
  assigned = *source;
  delete source;  // the copies still hold the log open
  CollectingRead read;
  EXPECT_EQ(read(copy), 1);
  EXPECT_EQ(copy.GetEventListSize(), 25u);
  copy.CloseLog();
  EXPECT_EQ(read(assigned), 1);
  EXPECT_EQ(assigned.GetEventListSize(), 25u);
}

namespace {
std::vector<CString>* g_boxes = nullptr;
int RecordBox(const char* text, UINT) {
  g_boxes->push_back(text);
  return IDOK;
}
}  // namespace

TEST(ReadLog, MemoryFailureShowsTheMessageBoxAndKeepsWhatWasRead) {
  struct Case {
    const char* what;
    const char* log;
    evtkit::classlib::AllocationFailureHook failing;
    std::vector<DWORD> kept;
  };
  const Case cases[] = {
      {"the first read buffer", "System", [](std::size_t size) { return size == 2048; }, {}},
      {"the grown buffer for the oldest, largest record", "Mixed",
       [](std::size_t size) { return size > 2048 && size < 6000; }, Range(2, 9)},
  };
  for (const auto& c : cases) {
    std::vector<CString> boxes;
    g_boxes = &boxes;
    AfxMessageBoxHandler previous = AfxSetMessageBoxHandler(RecordBox);
    CEvtSrc source("", c.log);
    ASSERT_EQ(source.OpenLog(), 0u) << c.what;
    CollectingRead read;
    evtkit::classlib::SetAllocationFailureHook(c.failing);
    int result = read(source);
    evtkit::classlib::SetAllocationFailureHook(nullptr);
    AfxSetMessageBoxHandler(previous);
    EXPECT_EQ(result, 0) << c.what;
    ASSERT_EQ(boxes.size(), 1u) << c.what;
    EXPECT_EQ(boxes[0], "Cannot allocate memory to read the event log.");
    EXPECT_EQ(Numbers(source), c.kept) << c.what;
    EXPECT_EQ(read.seen.stepFlags.size(), c.kept.size()) << "the callback was told of every record kept";
  }
}
