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

// Receives the verdict on item `index`; false ends the batch there.
using VerdictSink = std::function<bool(std::size_t index, ValidationVerdict verdict)>;

// Runs the validator over items 0 to `count` - 1, at most `jobs` (at least 1) at once, and hands
// each verdict to `deliver` in the order of the items, as soon as it and every verdict before
// it are known: a slow item holds back the verdicts after it, but not the runs after it. When
// `deliver` returns false, no other item is started or delivered, and the runs still going are
// stopped (killed and reaped).
void validate_in_order(const std::string& validator, std::size_t count, std::size_t jobs,
                       const TextOf& text_of, const VerdictSink& deliver);

}  // namespace kestrov::core
