// A machine read through a file system that gives no host paths and no host descriptors (as a
// disk image's does) renders its logs as the same machine read from its folder: the messages of
// its modules and their language files, the system message table and the manifests of its
// publishers all come through the machine's files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "classlib/cprogressctrl.h"
#include "machine/host_folder_file_system.h"
#include "machine/machine.h"
#include "sources/evt_src.h"
#include "sources/log_file_summary.h"
#include "sources/machine_logs.h"
#include "win32/advapi32/eventlog.h"
#include "support/text_case.h"
#include "win32/kernel32/module_file_name.h"
#include "win32/kernel32/modules.h"

namespace {

using namespace evtkit::win32;

// A file of the wrapped file system whose host descriptor is hidden.
class HiddenFile final : public RandomAccessFile {
 public:
  explicit HiddenFile(std::unique_ptr<RandomAccessFile> file) : file_(std::move(file)) {}
  std::uint64_t Size() const override { return file_->Size(); }
  std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::string* problem) const override {
    return file_->ReadAt(offset, buffer, size, problem);
  }
  const std::string& DisplayName() const override { return file_->DisplayName(); }
  int HostDescriptor() const override { return -1; }

 private:
  std::unique_ptr<RandomAccessFile> file_;
};

// A host folder's file system that hides that it is one: no host paths (it is no
// HostFolderFileSystem to the machine), no descriptors; it counts the files opened.
class HostHidingFileSystem final : public FileSystem {
 public:
  explicit HostHidingFileSystem(const std::filesystem::path& folder) : folder_(folder) {}
  std::optional<std::string> Resolve(const std::vector<std::string>& components) const override {
    return folder_.Resolve(components);
  }
  FileStatus Status(std::string_view path) const override { return folder_.Status(path); }
  std::vector<FolderEntry> List(std::string_view folder) const override { return folder_.List(folder); }
  std::unique_ptr<RandomAccessFile> Open(std::string_view path, std::string* problem) const override {
    auto file = folder_.Open(path, problem);
    if (!file) return nullptr;
    ++opened_;
    return std::make_unique<HiddenFile>(std::move(file));
  }
  std::string DisplayName(std::string_view path) const override { return "hidden: " + std::string(path); }
  std::string Description() const override { return "hidden"; }
  int Opened() const { return opened_; }

 private:
  HostFolderFileSystem folder_;
  mutable std::atomic<int> opened_{0};
};

struct ReadRecord {
  DWORD number = 0;
  std::string source;
  std::string message;
  bool operator==(const ReadRecord&) const = default;
};

void PrintTo(const ReadRecord& record, std::ostream* out) {
  *out << record.number << " " << record.source << ": " << record.message;
}

void IgnoreNotify(CObject*) {}

std::vector<ReadRecord> ReadWithSource(const char* log) {
  CEvtSrc source("", log);
  std::vector<ReadRecord> records;
  if (source.OpenLog() != 0) return records;
  CProgressCtrl progress;
  if (!source.ReadLog(IgnoreNotify, progress)) return records;
  POSITION position;
  source.GetOldestEventPosition(position);
  CEvtStruct* record = nullptr;
  while (source.GetEvent(record, position))
    records.push_back({record->GetRecordNumber(), record->GetSourceName(), record->GetTranslation()});
  return records;
}

// Machines are never destroyed: the modules loaded from their files keep them.
Machine& HiddenMachineOf(const std::filesystem::path& folder, const HostHidingFileSystem** files) {
  auto owned = std::make_unique<HostHidingFileSystem>(folder);
  *files = owned.get();
  static auto* kept = new std::vector<std::unique_ptr<Machine>>();
  return *kept->emplace_back(std::make_unique<Machine>(std::move(owned)));
}

struct Case {
  std::filesystem::path folder;
  std::vector<const char*> logs;
};

TEST(MachineWithoutHostPaths, RendersEveryLogAsItsFolderDoes) {
  const std::filesystem::path servers(EVTKIT_SAMPLE_SERVERS_DIR);
  for (const Case& sample : {Case{EVTKIT_SAMPLE_MACHINE_DIR, {"System", "Application", "Security"}},
                             Case{servers / "WIN10SRV", {"System", "Application"}}}) {
    SCOPED_TRACE(sample.folder.string());
    const HostHidingFileSystem* files = nullptr;
    Machine& hidden = HiddenMachineOf(sample.folder, &files);
    ASSERT_TRUE(hidden.Folder().empty());
    ASSERT_FALSE(hidden.HostPathOf(hidden.SystemRootInFiles()));
    for (const char* log : sample.logs) {
      SCOPED_TRACE(log);
      std::vector<ReadRecord> fromFolder;
      {
        ThreadLocalMachine local(MachineOfFolder(sample.folder));
        fromFolder = ReadWithSource(log);
      }
      ThreadLocalMachine local(hidden);
      const int openedBefore = files->Opened();
      const std::vector<ReadRecord> fromHidden = ReadWithSource(log);
      ASSERT_FALSE(fromFolder.empty());
      EXPECT_TRUE(std::any_of(fromFolder.begin(), fromFolder.end(), [](const ReadRecord& record) {
        return record.message.find("cannot translate") == std::string::npos;
      })) << "the folder renders messages";
      EXPECT_GT(files->Opened(), openedBefore) << "the log and its modules were opened through the machine's files";
      ASSERT_EQ(fromHidden.size(), fromFolder.size());
      for (std::size_t i = 0; i < fromFolder.size(); ++i)
        EXPECT_EQ(fromHidden[i], fromFolder[i]) << "record " << fromFolder[i].number << " " << fromFolder[i].source
                                                << ": " << fromHidden[i].message << " | " << fromFolder[i].message;
      // A second read loads no module again.
      const int openedOnce = files->Opened();
      EXPECT_EQ(ReadWithSource(log), fromFolder);
      EXPECT_LE(files->Opened(), openedOnce + 1) << "only the log itself is opened again";
    }
  }
}

// Such a machine lists the logs its folder lists, each with its path in the machine's files and
// the name its file system gives it in place of a host path, and sums each up alike.
TEST(MachineWithoutHostPaths, ListsTheLogsItsFolderLists) {
  const std::filesystem::path servers(EVTKIT_SAMPLE_SERVERS_DIR);
  for (const std::filesystem::path& folder : {std::filesystem::path(EVTKIT_SAMPLE_MACHINE_DIR), servers / "WIN10SRV"}) {
    SCOPED_TRACE(folder.string());
    const HostHidingFileSystem* files = nullptr;
    Machine& hidden = HiddenMachineOf(folder, &files);
    const auto fromFolder = evtkit::sources::FindMachineLogs(MachineOfFolder(folder));
    const auto fromHidden = evtkit::sources::FindMachineLogs(hidden);
    ASSERT_EQ(fromHidden.size(), fromFolder.size());
    std::size_t present = 0;
    for (std::size_t i = 0; i < fromFolder.size(); ++i) {
      const auto& a = fromFolder[i];
      const auto& b = fromHidden[i];
      SCOPED_TRACE(a.name);
      EXPECT_EQ(b.name, a.name);
      EXPECT_EQ(b.channel, a.channel);
      EXPECT_EQ(b.windowsFile, a.windowsFile);
      EXPECT_EQ(b.inFiles, a.inFiles);
      EXPECT_EQ(a.file.has_value(), a.inFiles.has_value());
      EXPECT_FALSE(b.file) << "no host path";
      if (!a.inFiles) continue;
      ++present;
      EXPECT_EQ(b.displayName, "hidden: " + *a.inFiles);
      const auto summaryOfFolder = evtkit::sources::SummariseLogFile(*a.file);
      const auto summaryOfHidden = evtkit::sources::SummariseLogFile(hidden, *b.inFiles);
      EXPECT_EQ(summaryOfHidden.format, summaryOfFolder.format);
      EXPECT_EQ(summaryOfHidden.size, summaryOfFolder.size);
      EXPECT_EQ(summaryOfHidden.records, summaryOfFolder.records);
      EXPECT_EQ(summaryOfHidden.newestRecord, summaryOfFolder.newestRecord);
      EXPECT_EQ(summaryOfHidden.error, summaryOfFolder.error);
      // A log that only its file names is read through the machine's files.
      HANDLE handle = OpenEventLogFileOfMachine(hidden, *b.inFiles);
      ASSERT_TRUE(handle) << LastEventLogOpenFailure();
      CloseEventLog(handle);
    }
    EXPECT_GE(present, 3u);
  }
}

// A module of such a machine has its Windows path and its image, though no host file.
TEST(MachineWithoutHostPaths, ItsModulesHaveWindowsPathsAndImages) {
  const HostHidingFileSystem* files = nullptr;
  Machine& hidden = HiddenMachineOf(EVTKIT_SAMPLE_MACHINE_DIR, &files);
  ThreadLocalMachine local(hidden);
  const std::string path = hidden.SystemDirectoryPath() + "\\netevent.dll";
  HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(module) << LastModuleLoadError();
  EXPECT_FALSE(FileOfModule(module));
  std::string problem;
  const auto file = OpenFileOfModule(module, &problem);
  ASSERT_TRUE(file) << problem;
  EXPECT_EQ(file->HostDescriptor(), -1);
  char name[260];
  ASSERT_GT(GetModuleFileNameA(module, name, sizeof name), 0u);
  EXPECT_TRUE(EqualsNoCase(name, path)) << name;
  FreeLibrary(module);
}

}  // namespace
