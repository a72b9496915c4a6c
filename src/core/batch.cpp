// The runs are children of this one thread: each round starts runs until `jobs` are running,
// hands over the verdicts that are due, then waits in one poll(2) over the pipes of every
// running child and collects those that have ended. Verdicts that arrive ahead of their turn
// wait in `finished` until the items before them are handed over.
#include "core/batch.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "constants.hpp"
#include "core/log.hpp"
#include "core/script.hpp"
#include "os/process.hpp"

namespace kestrov::core {
namespace {

ValidationVerdict verdict_of(Result<ScriptOutcome> run) {
  if (!run) return validation::Failed{std::move(run.error())};
  if (auto* rejected = std::get_if<Failure>(&*run)) {
    return validation::Rejected{std::move(rejected->message)};
  }
  return validation::Accepted{};
}

// Descriptors kept aside for the run itself while validators run: the write ends of the pipes
// of the one starting, and the files the run opens between starts.
constexpr std::size_t KEPT_DESCRIPTORS = 10;

}  // namespace

std::size_t jobs_within_descriptors(std::size_t jobs, std::size_t free) {
  const std::size_t fitting = free > KEPT_DESCRIPTORS ? (free - KEPT_DESCRIPTORS) / 2 : 0;
  return std::clamp<std::size_t>(fitting, 1, std::max<std::size_t>(jobs, 1));
}

void validate_in_order(const std::string& validator, std::size_t count, std::size_t jobs,
                       const TextOf& text_of, const VerdictSink& deliver) {
  const std::size_t asked = jobs;
  jobs = jobs_within_descriptors(jobs, os::free_descriptors());
  if (jobs < asked) {
    log_debug(TARGET_UTILS, "Running " + std::to_string(jobs) +
                                " validators at once: the limit on open files allows no more");
  }
  std::vector<std::pair<std::size_t, ScriptRun>> running;
  std::map<std::size_t, ValidationVerdict> finished;
  std::size_t next_start = 0;
  std::size_t next_due = 0;
  std::vector<os::CapturedChild*> children;

  while (next_due < count) {
    // What is due is handed over before anything new starts, so that a sink that ends the
    // batch stops it with no run started after the verdict it ended on.
    for (auto due = finished.find(next_due); due != finished.end(); due = finished.find(next_due)) {
      ValidationVerdict verdict = std::move(due->second);
      finished.erase(due);
      // Leaving the function destroys the runs still going, which stops them.
      if (!deliver(next_due++, std::move(verdict))) return;
    }
    if (next_due == count) break;
    while (running.size() < jobs && next_start < count) {
      const std::size_t index = next_start++;
      auto text = text_of(index);
      if (!text) {
        finished.emplace(index, validation::NotRun{});
        continue;
      }
      auto run = ScriptRun::start(validator, text, std::nullopt, OutputUse::discard);
      if (!run) {
        finished.emplace(index, validation::Failed{std::move(run.error())});
        continue;
      }
      running.emplace_back(index, std::move(*run));
    }

    if (running.empty()) continue;

    children.clear();
    for (auto& [index, run] : running) children.push_back(&run.child());
    os::poll_children(children);
    std::erase_if(running, [&finished](auto& entry) {
      if (!entry.second.child().drained()) return false;
      finished.emplace(entry.first, verdict_of(entry.second.finish()));
      return true;
    });
  }
}

}  // namespace kestrov::core
