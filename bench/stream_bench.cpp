// `evtkit read LOG --format json > FILE` on the bench machine's 1,000,000-record logs, as an
// analyst runs it: how soon the first line reaches the file, how much memory the command holds
// at its peak (its resident set, file pages mapped included), and how long the whole read
// takes. The command runs as a child process writing into a file beside the bench machine;
// the parent watches the file's size for the first line and takes the child's peak resident
// set from wait4. Goals: the first line within 100 ms, the peak under 64 MB. The time of the
// benchmark is that of the whole read.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_machine.h"

namespace {

constexpr double kFirstLineGoalMs = 100;
constexpr double kPeakGoalMb = 64;

struct ReadRun {
  bool ok = false;
  double firstLineMs = -1;
  double totalSeconds = 0;
  double peakMb = 0;
};

// One `evtkit read` of the log into `output`.
ReadRun RunRead(const std::string& log, const std::filesystem::path& output) {
  ReadRun run;
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return run;
  // EVTKIT_BENCH_PROGRAM names another build's evtkit, to compare it on the same logs.
  const char* other = std::getenv("EVTKIT_BENCH_PROGRAM");
  const std::string program = other && *other ? other : EVTKIT_BENCH_EVTKIT;
  const std::string machine = evtkit::bench::kMachine.string();
  std::vector<std::string> words{program, "--machine", machine, "read", "--format", "json", log};
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    dup2(out, STDOUT_FILENO);
    const int devNull = ::open("/dev/null", O_WRONLY);
    if (devNull >= 0) dup2(devNull, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (child < 0) {
    ::close(out);
    return run;
  }
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = wait4(child, &status, WNOHANG, &usage);
    const auto now = std::chrono::steady_clock::now();
    if (run.firstLineMs < 0) {
      struct stat written {};
      if (fstat(out, &written) == 0 && written.st_size > 0)
        run.firstLineMs = std::chrono::duration<double, std::milli>(now - start).count();
    }
    if (done == child) {
      run.totalSeconds = std::chrono::duration<double>(now - start).count();
      break;
    }
    if (done < 0) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::close(out);
  run.peakMb = double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.firstLineMs >= 0;
  return run;
}

void ReadToFile(benchmark::State& state, const char* kind) {
  const std::string log = evtkit::bench::LogName(kind, state.range(0));
  if (!std::filesystem::exists(evtkit::bench::LogFile(log))) {
    state.SkipWithError(("no bench log " + evtkit::bench::LogFile(log).string() + ": run make bench").c_str());
    return;
  }
  const auto output = evtkit::bench::kMachine.parent_path() / ("stream-" + log + ".json");
  RunRead(log, output);  // the page cache warm: the log, the machine and the program read once
  std::vector<double> firstLines;
  double peakMb = 0;
  for (auto _ : state) {
    const ReadRun run = RunRead(log, output);
    if (!run.ok) {
      state.SkipWithError(("evtkit read " + log + " failed").c_str());
      break;
    }
    state.SetIterationTime(run.totalSeconds);
    firstLines.push_back(run.firstLineMs);
    peakMb = std::max(peakMb, run.peakMb);
  }
  std::error_code error;
  std::filesystem::remove(output, error);
  if (firstLines.empty()) return;
  std::sort(firstLines.begin(), firstLines.end());
  const double firstLineMs = firstLines[firstLines.size() / 2];
  state.counters["first_line_ms"] = firstLineMs;
  state.counters["peak_rss_mb"] = peakMb;
  state.counters["first_line_goal_ms"] = kFirstLineGoalMs;
  state.counters["peak_goal_mb"] = kPeakGoalMb;
  state.SetLabel(firstLineMs <= kFirstLineGoalMs && peakMb < kPeakGoalMb ? "goals met" : "GOALS MISSED");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ReadStreamEvt(benchmark::State& state) { ReadToFile(state, "Bench"); }
void ReadStreamEvtx(benchmark::State& state) { ReadToFile(state, "Evtx"); }

}  // namespace

BENCHMARK(ReadStreamEvt)->Arg(1000000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ReadStreamEvtx)->Arg(1000000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
