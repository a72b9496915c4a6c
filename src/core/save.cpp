#include "core/save.hpp"

#include "constants.hpp"
#include "core/key_destination.hpp"
#include "core/log.hpp"
#include "os/atomic_file.hpp"
#include "os/files.hpp"
#include "text/display.hpp"

namespace kestrov::core {
namespace {

enum class Choice { overwrite, another_file, leave };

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
  });
  if (!choice) return std::unexpected(choice.error());
  if (!*choice || **choice == 2) return Choice::leave;
  return **choice == 0 ? Choice::overwrite : Choice::another_file;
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
    return std::move(*answer);
  }
}

}  // namespace

Outcome<void> save_content(const std::string& destination, const std::string& content,
                           ExistingFile existing, const Questions& questions,
                           std::span<const std::string> keys) {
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

  if (auto written = os::replace_file(path, content); !written) {
    return std::unexpected(
        Stop{error_message("Failed to write file: " + os::system_error_text(written.error()))});
  }
  return {};
}

}  // namespace kestrov::core
