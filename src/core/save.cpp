#include "core/save.hpp"

#include <unistd.h>

#include <array>

#include "constants.hpp"
#include "os/atomic_file.hpp"
#include "os/files.hpp"
#include "os/terminal.hpp"
#include "core/log.hpp"
#include "core/review.hpp"

namespace kestrov::core {
namespace {

enum class Choice { overwrite, another_file, leave };

Outcome<Choice> ask_about_existing_file(const std::string& path, const Answers& answers) {
  const std::array<std::string, 3> items{paint("Overwrite", Color::red),
                                         paint("Save to another file", Color::white),
                                         paint("Exit", Color::white)};
  const std::string heading = "\n" + paint("File already exists", Color::yellow);
  if (answers.yes) {
    (void)os::write_all(STDERR_FILENO, os::choice_report(heading, items[0]));
    return Choice::overwrite;
  }
  if (answers.no_input) {
    return std::unexpected(
        Stop{error_message("File already exists: " + path +
                           " (pass --yes to overwrite it, or choose another file with --output)")});
  }
  auto choice = os::select(heading, items, 0);
  if (!choice) {
    // Name the file, so that the user knows what to remove or which --output to pick.
    if (!choice.error().shown) (void)os::write_all(STDERR_FILENO, heading + ": " + path + "\n");
    return std::unexpected(interaction_stop(choice.error()));
  }
  if (!*choice || **choice == 2) return Choice::leave;
  return **choice == 0 ? Choice::overwrite : Choice::another_file;
}

Outcome<std::string> ask_for_path() {
  for (;;) {
    auto answer = os::input_line("\nEnter file path");
    if (!answer) return std::unexpected(interaction_stop(answer.error()));
    // The prompt refuses empty answers itself; this guards against one slipping through.
    if (answer->empty()) {
      log_debug(TARGET_UTILS, "File path is empty");
      continue;
    }
    return std::move(*answer);
  }
}

}  // namespace

Outcome<void> save_content(const std::string& destination, const std::string& content,
                           bool inline_editing, const Answers& answers) {
  std::string path = destination;
  // Each path typed in is checked like the first one, so an existing one asks again.
  while (!inline_editing && os::path_exists(path)) {
    auto choice = ask_about_existing_file(path, answers);
    if (!choice) return std::unexpected(choice.error());
    if (*choice == Choice::overwrite) {
      log_debug(TARGET_UTILS, "Overwriting file");
      break;
    }
    if (*choice == Choice::leave) {
      log_debug(TARGET_UTILS, "Exiting");
      return std::unexpected(Stop{UserExit{0}});
    }
    log_debug(TARGET_UTILS, "Saving to another file");
    auto another = ask_for_path();
    if (!another) return std::unexpected(another.error());
    path = std::move(*another);
  }

  if (auto written = os::replace_file(path, content); !written) {
    return std::unexpected(
        Stop{error_message("Failed to write file: " + os::system_error_text(written.error()))});
  }
  return {};
}

}  // namespace kestrov::core
