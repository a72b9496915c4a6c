// How the questions of a run are answered when no one may be there to answer them.
#pragma once

namespace kestrov::core {

struct Answers {
  // Answer the questions that have a safe answer without asking: replace a signature that was
  // found, overwrite an existing destination. Each answer is recorded on standard error as the
  // prompt would have recorded it.
  bool yes = false;
  // Never read from the terminal: a question that `yes` does not answer ends the run.
  bool no_input = false;
};

}  // namespace kestrov::core
