// Archive files as hosts save them: what an interrupted save leaves behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/temp_folder.h"
#include "sources/evt_src.h"
#include "sources/source_archive_file.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A save that a signal ends once its scratch file exists: the process ends by that signal,
// the scratch file is gone and the earlier archive is as it was.
TEST(SourceArchiveFile, AnInterruptedSaveRemovesItsScratchFile) {
  const fs::path folder = evtkit::test::CurrentTestFolder();
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signalNumber));
    const fs::path archive = folder / "saved.evtar";
    std::ofstream(archive) << "earlier";
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CEvtSrc source;
      std::string problem;
      evtkit::sources::WriteSourceArchive(source, archive.string(), problem, [&](const std::string& scratch) {
        if (!fs::exists(scratch)) ::_exit(3);
        ::raise(signalNumber);
      });
      ::_exit(2);  // the signal did not end the save
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_EQ(WTERMSIG(status), signalNumber);
    EXPECT_EQ(ReadAll(archive), "earlier");
    for (const auto& entry : fs::directory_iterator(folder))
      EXPECT_EQ(entry.path().filename(), "saved.evtar") << "left behind: " << entry.path();
  }
}

// A program that handles the signal itself (as an interpreter does) gets it, and the save fails
// as interrupted, without its scratch file and with the earlier archive kept.
volatile sig_atomic_t g_handled = 0;
extern "C" void NoteSignal(int) { g_handled = 1; }

TEST(SourceArchiveFile, ASignalThatTheProgramHandlesFailsTheSaveAndReachesItsHandler) {
  const fs::path folder = evtkit::test::CurrentTestFolder();
  const fs::path archive = folder / "saved.evtar";
  std::ofstream(archive) << "earlier";
  struct sigaction handler {}, before {};
  handler.sa_handler = NoteSignal;
  sigemptyset(&handler.sa_mask);
  ASSERT_EQ(::sigaction(SIGINT, &handler, &before), 0);
  g_handled = 0;
  CEvtSrc source;
  std::string problem;
  EXPECT_FALSE(evtkit::sources::WriteSourceArchive(source, archive.string(), problem,
                                                   [](const std::string&) { ::raise(SIGINT); }));
  EXPECT_EQ(g_handled, 1);
  EXPECT_NE(problem.find("interrupted by a signal"), std::string::npos) << problem;
  EXPECT_EQ(ReadAll(archive), "earlier");
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_EQ(entry.path().filename(), "saved.evtar") << "left behind: " << entry.path();
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGINT, &before, &after), 0);
  EXPECT_EQ(after.sa_handler, NoteSignal);  // the program's handler is back in place
}

// After a save the earlier handlers are back: a signal that the process ignored stays ignored,
// and one it handled is handled as before.
TEST(SourceArchiveFile, ASaveLeavesTheSignalHandlersAsItFoundThem) {
  const fs::path folder = evtkit::test::CurrentTestFolder();
  struct sigaction ignore {}, before {}, after {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
  CEvtSrc source;
  std::string problem;
  EXPECT_TRUE(evtkit::sources::WriteSourceArchive(source, (folder / "a.evtar").string(), problem)) << problem;
  ASSERT_EQ(::sigaction(SIGHUP, &before, &after), 0);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  struct sigaction term {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &term), 0);
  EXPECT_EQ(term.sa_handler, SIG_DFL);
}

}  // namespace
