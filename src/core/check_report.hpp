// The lines that `check` writes on standard output for a file: one block per file; and the
// record of a file in the JSON reports of `verify` and `check`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/message.hpp"

namespace kestrov::core {

// "FILE: OK" in green: the validator accepted the file.
ColoredText accepted_line(std::string_view file);

// "FILE: REJECTED" in red, then the validator's complaint, each of its lines indented by two
// spaces and coloured as the complaint is; every line ends with a line feed. The complaint's
// final line feed ends its last line (it adds no empty line); empty lines within it stay empty,
// without the indent. A complaint of white space alone is shown as
// "  (the validator gave no reason on standard error)". Colour sequences are written when
// `color_on`.
std::string rejected_block(std::string_view file, const Message& complaint,
                           bool color_on = color_enabled());

// One file in a JSON report (`verify --format json`, `check --format json`). Only the members
// that are set are written.
struct FileRecord {
  std::string_view file;
  // "ok", "bad-signature", "not-signed", "rejected" or "error": the most serious of what is wrong
  // with the file, ranked as the exit statuses are.
  std::string_view status;
  std::optional<std::string_view> fingerprint;  // the trusted key that verified the file
  std::optional<std::string_view> reason;       // why the status: not for "ok"
  // The validator's complaint and a failure to check the file, where a signature status stands
  // in front of them.
  std::optional<std::string_view> complaint;
  std::optional<std::string_view> error;
};

// The record as one JSON object and a line feed, whatever bytes its texts hold.
std::string json_line(const FileRecord& record);

}  // namespace kestrov::core
