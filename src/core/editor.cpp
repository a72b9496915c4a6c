// Editing through a temporary file in the user's editor. Whether the user saved is judged from
// the file's modification time and its bytes together: file systems stamp times coarsely, and a
// save within the same tick as our own write must not be thrown away.
#include "core/editor.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "constants.hpp"
#include "core/log.hpp"
#include "os/files.hpp"
#include "os/process.hpp"
#include "os/temp_file.hpp"
#include "text/display.hpp"
#include "text/shell_words.hpp"
#include "text/utf8.hpp"

namespace kestrov::core {
namespace {

struct EditorCommand {
  std::string text;
  std::string_view source;  // the variable it came from; empty for the default
};

// VISUAL, then EDITOR, then "vi"; a variable set to the empty text still counts as chosen.
EditorCommand choose_editor() {
  for (const char* name : {"VISUAL", "EDITOR"}) {
    if (const char* value = std::getenv(name)) return {value, name};
  }
  return {"vi", {}};
}

Message failure(const std::string& reason) {
  return error_message("Failed to edit file: " + reason);
}

std::expected<timespec, os::Errno> modification_time(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(os::Errno::last());
  return info.st_mtim;
}

bool later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The words to run: the split command, or the whole command as the program when a quote is
// left open in it.
Result<std::vector<std::string>> editor_words(const EditorCommand& editor) {
  const std::string where = editor.source.empty() ? "" : " in " + std::string(editor.source);
  if (auto fault = text::find_utf8_error(editor.text)) {
    return std::unexpected(
        failure("the editor command" + where + " is not valid UTF-8: " + text::describe(*fault)));
  }
  auto words = text::split_shell_words(editor.text);
  if (!words) return std::vector<std::string>{editor.text};
  if (words->empty()) return std::unexpected(failure("the editor command" + where + " is empty"));
  return std::move(*words);
}

}  // namespace

Result<std::string> edit_content(const std::string& text) {
  const EditorCommand editor = choose_editor();
  auto argv = editor_words(editor);
  if (!argv) return std::unexpected(std::move(argv.error()));

  const std::string directory = os::temp_directory();
  auto file = os::TempFile::create(directory, "edit-", ".txt", os::Permissions::owner_only);
  std::expected<void, os::Errno> written = file ? file->write(text) : std::unexpected(file.error());
  if (written) written = file->close();
  if (!written) {
    return std::unexpected(failure("could not create a temporary file in " +
                                   text::display_line(directory) + ": " +
                                   os::system_error_text(written.error())));
  }
  const std::string& path = file->path();
  auto time_failure = [&](os::Errno error) {
    return std::unexpected(failure("could not read the modification time of " +
                                   text::display_line(path) + ": " + os::system_error_text(error)));
  };
  auto written_at = modification_time(path);
  if (!written_at) return time_failure(written_at.error());

  const std::string program = argv->front();
  argv->push_back(path);
  auto status = os::run_in_terminal(*argv);
  if (!status) {
    if (status.error().stage == os::ProcessError::Stage::start) {
      return std::unexpected(failure("could not start the editor \"" + text::display_line(program) +
                                     "\": " + status.error().reason +
                                     "; set VISUAL or EDITOR to an installed editor"));
    }
    return std::unexpected(failure("could not wait for the editor \"" +
                                   text::display_line(program) + "\": " + status.error().reason));
  }

  bool newer = false;
  if (status->success()) {
    auto saved_at = modification_time(path);
    if (!saved_at) return time_failure(saved_at.error());
    newer = later(*saved_at, *written_at);
  }
  auto bytes = os::read_file(path, MAX_LIMIT_FILE_SIZE);
  if (!bytes) {
    return std::unexpected(failure("could not read back " + text::display_line(path) + ": " +
                                   os::system_error_text(bytes.error())));
  }
  if (status->success() && !newer && *bytes == text) {
    log_debug(TARGET_UTILS, "No changes made");
    return text;
  }
  if (auto fault = text::find_utf8_error(*bytes)) {
    return std::unexpected(
        failure("the edited text is not valid UTF-8: " + text::describe(*fault)));
  }
  const std::size_t end = bytes->find_last_not_of("\r\n");
  bytes->erase(end == std::string::npos ? 0 : end + 1);
  log_debug(TARGET_UTILS, "Edited file content");
  return std::move(*bytes);
}

}  // namespace kestrov::core
