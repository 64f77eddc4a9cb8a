#pragma once
// The progress bar of a long read: `read` counts records, `carve` bytes.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "host/terminal_text.h"

namespace evtkit::host {

// A progress bar on standard error, drawn only when standard error is a terminal and standard
// output is not, so that the bar never mixes with the records on a screen.
class ReadProgress {
 public:
  ReadProgress() : shown_(::isatty(STDERR_FILENO) == 1 && ::isatty(STDOUT_FILENO) != 1) {}
  ReadProgress(const ReadProgress&) = delete;
  ReadProgress& operator=(const ReadProgress&) = delete;
  ~ReadProgress() { Finish(); }

  void Start(std::uint64_t total, std::string label) {
    if (!shown_) return;
    total_ = total;
    done_ = 0;
    nextDraw_ = 0;
    label_ = std::move(label);
    Draw();
  }
  void Advance() {
    if (!shown_ || ++done_ < nextDraw_) return;
    Draw();
  }
  // The work done so far, of the total (bytes of a file, where that is what is counted).
  void AdvanceTo(std::uint64_t done) {
    if (!shown_) return;
    const bool finished = done >= total_ && done_ < total_;  // the whole is drawn once
    if ((done_ = done) < nextDraw_ && !finished) return;
    Draw();
  }
  // Erases the bar, so that what follows on the terminal starts on a clean line.
  void Finish() {
    if (!shown_ || !drawn_) return;
    std::fprintf(stderr, "\r\x1b[K");
    std::fflush(stderr);
    drawn_ = false;
  }

 private:
  void Draw() {
    constexpr int kWidth = 40;
    const std::uint64_t done = std::min(done_, total_);
    const int percent = total_ ? static_cast<int>(done * 100 / total_) : 100;
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%% %s", filled, "########################################", kWidth - filled,
                 "", percent, TerminalText(label_).c_str());
    std::fflush(stderr);
    drawn_ = true;
    // Drawn again at the next whole percent: a few hundred writes whatever the log's size.
    nextDraw_ = total_ ? (static_cast<std::uint64_t>(percent) + 1) * total_ / 100 + 1 : ~std::uint64_t{0};
  }

  bool shown_;
  bool drawn_ = false;
  std::uint64_t total_ = 0, done_ = 0, nextDraw_ = 0;
  std::string label_;
};

}  // namespace evtkit::host
