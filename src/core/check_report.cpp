/*
 * Builds the report text for one file as values, leaving the writing to the caller. Terminal text
 * passes file names and complaints through the display functions, while json_line hands its texts
 * to JsonObject as they are.
 */
#include "core/check_report.hpp"

#include "core/signature.hpp"
#include "text/display.hpp"
#include "text/json.hpp"

namespace kestrov::core {

ColoredText accepted_line(std::string_view file) {
  return {text::display_line(file) + ": OK", Color::green};
}

std::string rejected_block(std::string_view file, const Message& complaint, bool color_on) {
  std::string block =
      render(ColoredText{text::display_line(file) + ": REJECTED", Color::red}, color_on) + "\n";
  if (trim(complaint.text).empty()) {
    return block + "  (the validator gave no reason on standard error)\n";
  }

  const std::string shown = text::display_block(complaint.text);
  std::string_view rest = shown;
  // Dropped because the loop adds a line feed after each line, the last included: "a\n\nb\n"
  // becomes "  a\n\n  b\n".
  if (rest.ends_with('\n')) rest.remove_suffix(1);
  for (;;) {
    const auto feed = rest.find('\n');
    // Without a further line feed, `feed` is npos and substr takes all that is left.
    const std::string_view line = rest.substr(0, feed);
    if (!line.empty()) {
      block += "  " + render(ColoredText{std::string(line), complaint.color}, color_on);
    }
    block += "\n";
    if (feed == std::string_view::npos) break;
    rest.remove_prefix(feed + 1);
  }
  return block;
}

std::string json_line(const FileRecord& record) {
  text::JsonObject object;
  object.add("file", record.file).add("status", record.status);
  const auto add = [&](std::string_view name, const std::optional<std::string_view>& value) {
    if (value) object.add(name, *value);
  };
  add("fingerprint", record.fingerprint);
  add("reason", record.reason);
  add("complaint", record.complaint);
  add("error", record.error);
  return object.line();
}

}  // namespace kestrov::core
