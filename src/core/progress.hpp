// The progress line of a run over many files ("checked 120 of 1,000; 2 rejected"): drawn on
// standard error while the run goes on, so that a long run shows it is alive, and never left
// behind: it is erased before any other text is written and when the run ends, so the report
// reads exactly as it would without it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kestrov::core {

// The words of a progress line: what is done to each file, and what the files that did not pass
// are called ("checked" / "rejected", "verified" / "failed").
struct ProgressWords {
  std::string_view done;
  std::string_view failed;
};

// "checked 120 of 1,000; 2 rejected": the counts with a comma between each group of three digits.
std::string progress_text(const ProgressWords& words, std::size_t done, std::size_t total,
                          std::size_t failed);

// Whether a run over `total` files shows a progress line: only for more than one file, never
// with --quiet, and only where standard error is a terminal that can erase a line (TERM is not
// "dumb"), so that no pipe, file or CI log ever holds one.
bool progress_wanted(bool quiet, std::size_t total);

class Progress {
 public:
  using Clock = std::chrono::steady_clock;
  using Write = std::function<void(std::string_view)>;
  using Now = std::function<Clock::time_point()>;

  // The line is redrawn with new counts at most once in this long.
  static constexpr std::chrono::milliseconds INTERVAL{250};

  // A progress line over `total` files, drawn only when `shown`, through `write` (standard error
  // in a run) at the times `now` tells.
  Progress(ProgressWords words, std::size_t total, bool shown, Write write = {}, Now now = {});
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  // Erases the line.
  ~Progress();

  // Draws the line with nothing done yet.
  void start();

  // Erases the line, if it is drawn, so that other text can be written; the next advance()
  // draws it again.
  void clear();

  // One more file is done; `failed` when it did not pass. The line is drawn again at once when
  // clear() took it away, else when the last drawing is INTERVAL old.
  void advance(bool failed);

 private:
  void draw();

  ProgressWords words_;
  std::size_t total_;
  bool shown_;
  Write write_;
  Now now_;
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
  bool drawn_ = false;
  Clock::time_point last_drawn_{};
};

}  // namespace kestrov::core
