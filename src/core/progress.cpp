#include "core/progress.hpp"

#include <unistd.h>

#include <cstdlib>

#include "core/output.hpp"
#include "os/files.hpp"

namespace kestrov::core {
namespace {

// Back to the start of the line, and away with everything from there to its end.
constexpr std::string_view ERASE = "\r\x1b[K";

std::string with_thousands(std::size_t number) {
  std::string digits = std::to_string(number);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

}  // namespace

std::string progress_text(const ProgressWords& words, std::size_t done, std::size_t total,
                          std::size_t failed) {
  return std::string(words.done) + " " + with_thousands(done) + " of " + with_thousands(total) +
         "; " + with_thousands(failed) + " " + std::string(words.failed);
}

bool progress_wanted(bool quiet, std::size_t total) {
  if (quiet || total < 2 || !os::is_terminal(STDERR_FILENO)) return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::string_view(term) != "dumb";
}

Progress::Progress(ProgressWords words, std::size_t total, bool shown, Write write, Now now)
    : words_(words), total_(total), shown_(shown), write_(std::move(write)), now_(std::move(now)) {
  // A progress line that cannot be written stops nothing by itself: the failure is kept, and
  // decides the run's status when it ends, as for any other write to standard error.
  if (!write_) write_ = [](std::string_view text) { (void)write_to(Stream::error, text); };
  if (!now_) now_ = [] { return Clock::now(); };
}

Progress::~Progress() { clear(); }

void Progress::start() {
  if (shown_) draw();
}

void Progress::clear() {
  if (!drawn_) return;
  write_(ERASE);
  drawn_ = false;
}

void Progress::advance(bool failed) {
  ++done_;
  if (failed) ++failed_;
  if (!shown_) return;
  if (!drawn_ || now_() - last_drawn_ >= INTERVAL) draw();
}

void Progress::draw() {
  // The new text is written over the old one, and the erase after it takes what is left of a
  // longer one.
  write_((drawn_ ? "\r" : "") + progress_text(words_, done_, total_, failed_) + "\x1b[K");
  drawn_ = true;
  last_drawn_ = now_();
}

}  // namespace kestrov::core
