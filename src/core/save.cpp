#include "core/save.hpp"

#include <unistd.h>

#include <cstdlib>

#include "constants.hpp"
#include "core/key_destination.hpp"
#include "core/log.hpp"
#include "core/output.hpp"
#include "os/atomic_file.hpp"
#include "os/files.hpp"
#include "text/display.hpp"

namespace kestrov::core {
namespace {

enum class Choice { overwrite, another_file, leave };

Stop write_failure(os::Errno error) {
  return Stop{error_message("Failed to write file: " + os::system_error_text(error))};
}

// With --no-input, neither the menu nor the path it leads to is asked for.
Refusal refuse_existing(const std::string& path) {
  return {"", error_message("File already exists: " + text::display_line(path) +
                            " (pass --yes to overwrite it, or choose another file with --output)")};
}

Outcome<Choice> ask_about_existing_file(const std::string& path, const Questions& questions) {
  const std::string heading = "\n" + paint("File already exists", Color::yellow);
  auto choice = questions.ask(Question<Menu>{
      .prompt = {heading,
                 {paint("Overwrite", Color::red), paint("Save to another file", Color::white),
                  paint("Exit", Color::white)},
                 0},
      .safe_answer = std::size_t{0},
      .refusal = refuse_existing(path),
      // Name the file, so that the user knows what to remove or which --output to pick.
      .unshown_text = heading + ": " + text::display_line(path) + "\n",
      .hint = "pass --yes to overwrite it, --output to choose another file, or --no-input to "
              "refuse without asking",
  });
  if (!choice) return std::unexpected(choice.error());
  if (!*choice || **choice == 2) return Choice::leave;
  return **choice == 0 ? Choice::overwrite : Choice::another_file;
}

// A typed path that starts with "~/" starts in the home directory, as it would in a shell, for
// no shell reads this answer; without HOME it is taken as it stands.
std::string home_expanded(std::string path) {
  const char* home = std::getenv("HOME");
  if (!path.starts_with("~/") || home == nullptr || *home == '\0') return path;
  return std::string(home) + path.substr(1);
}

Outcome<std::string> ask_for_path(const std::string& path, const Questions& questions) {
  for (;;) {
    auto answer = questions.ask(Question<LineInput>{
        .prompt = {"\nEnter file path"},
        .safe_answer = std::nullopt,
        .refusal = refuse_existing(path),
        .unshown_text = "",
    });
    if (!answer) return std::unexpected(answer.error());
    // The prompt refuses empty answers itself; this guards against one slipping through.
    if (answer->empty()) {
      log_debug(TARGET_UTILS, "File path is empty");
      continue;
    }
    return home_expanded(std::move(*answer));
  }
}

}  // namespace

Outcome<void> save_content(const std::string& destination, const std::string& content,
                           ExistingFile existing, const Questions& questions,
                           std::span<const std::string> keys) {
  // Standard output is no file to ask about or to protect: the content goes there whole, and a
  // write that fails is told as every failed write to it is (core/output.hpp).
  if (destination == STANDARD_OUTPUT) {
    if (!write_to(Stream::output, content)) return std::unexpected(write_failure_stop(0));
    return {};
  }
  std::string path = destination;
  // Each path typed in is checked like the first one, so an existing one asks again.
  for (;;) {
    if (auto refused = refuse_key_destination(path, keys); !refused)
      return std::unexpected(Stop{refused.error()});
    if (existing != ExistingFile::ask || !os::path_exists(path)) break;
    auto choice = ask_about_existing_file(path, questions);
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
    auto another = ask_for_path(path, questions);
    if (!another) return std::unexpected(another.error());
    path = std::move(*another);
  }

  if (auto written = os::replace_file(path, content); !written)
    return std::unexpected(write_failure(written.error()));
  return {};
}

}  // namespace kestrov::core
