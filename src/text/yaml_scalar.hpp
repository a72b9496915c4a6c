// How a YAML scalar reads, for the words of a configuration error: a value of the wrong kind is
// named by the type YAML gives it ("integer `31`" for a plain 0x1F), so that the user sees what
// the file says rather than what was expected. Plain scalars read by YAML's core schema (null,
// bool, int, float, else string); quoted ones are strings; a tag decides where one is given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrov::text {

// The tag of null in YAML's core schema.
inline constexpr std::string_view NULL_TAG = "tag:yaml.org,2002:null";

// A scalar as the YAML parser hands it over: its text, whether it was written plain (neither
// quoted nor a block), and its tag when one was written.
struct YamlScalar {
  std::string_view value;
  bool plain = false;
  std::optional<std::string_view> tag;
};

// Whether `text` is one of the core schema's spellings of null: "~", "null", "Null", "NULL".
// The empty plain scalar is null too, but only where no tag is written.
bool is_null_spelling(std::string_view text);

// Whether the scalar reads as null without a tag: plain and empty or a null spelling.
bool is_plain_null(const YamlScalar& scalar);

// The scalar named by its type and value: "unit value", "boolean `true`", "integer `-42`" (in
// decimal, whatever base it was written in), "floating point `1000.0`" (the shortest digits that
// read back to the value, without an exponent), or "string " and quoted_escaped() of its text.
std::string describe_scalar(const YamlScalar& scalar);

// `text` in double quotes, with escapes that make every character visible: \" \\ \n \r \t \0,
// and \u{hex} for other control characters and the invisible format characters.
std::string quoted_escaped(std::string_view text);

}  // namespace kestrov::text
