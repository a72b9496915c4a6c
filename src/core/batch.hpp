// Validating many texts at once: up to `jobs` validator runs at a time, with the verdicts handed
// over in the order of the texts, however the runs finish.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/message.hpp"

namespace kestrov::core {

// The text that item `index` has the validator judge, or nothing when it has none (it could not
// be read, say). Called once per item, in order, just before its run starts, so that only the
// texts of running validators are held at a time.
using TextOf = std::function<std::optional<std::string>(std::size_t index)>;

namespace validation {
// TextOf gave no text: no validator ran.
struct NotRun {
  friend bool operator==(const NotRun&, const NotRun&) = default;
};
// The validator accepted the text. Its standard output is only checked, never kept.
struct Accepted {
  friend bool operator==(const Accepted&, const Accepted&) = default;
};
// The validator rejected the text; `complaint` is its standard error.
struct Rejected {
  Message complaint;
  friend bool operator==(const Rejected&, const Rejected&) = default;
};
// The validator could not be started, or its run went wrong; `error` says how.
struct Failed {
  Message error;
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace validation

// What became of one item.
using ValidationVerdict = std::variant<validation::NotRun, validation::Accepted,
                                       validation::Rejected, validation::Failed>;

// Receives the verdict on item `index`; false ends the batch there (the report that the verdicts
// go to can no longer be written, say, or the run is to stop at a rejected text).
using VerdictSink = std::function<bool(std::size_t index, ValidationVerdict verdict)>;

// How many validators can run at once when `free` descriptors are left to open: each holds the
// read ends of its two pipes while it runs, the one starting holds their write ends as well, and
// a few stay for the run's own files (the next limit file being read). At least 1, so that a run
// short of descriptors reports why its validator cannot start; at most `jobs`.
std::size_t jobs_within_descriptors(std::size_t jobs, std::size_t free);

// Runs the validator over items 0 to `count` - 1, at most `jobs` (at least 1, and no more than
// the descriptor limit leaves room for: jobs_within_descriptors) at once, and hands
// each verdict to `deliver` in the order of the items, as soon as it and every verdict before
// it are known: a slow item holds back the verdicts after it, but not the runs after it. When
// `deliver` returns false, no other item is asked for, started or delivered, and the runs still
// going are stopped (killed and reaped) before this returns.
void validate_in_order(const std::string& validator, std::size_t count, std::size_t jobs,
                       const TextOf& text_of, const VerdictSink& deliver);

}  // namespace kestrov::core
