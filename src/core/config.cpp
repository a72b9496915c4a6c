// Reading the configuration file and mapping its YAML onto `Config`.
//
// The text is walked as libyaml's event stream, one event at a time, and every fault is reported
// as soon as the event that shows it arrives, so the first fault in document order wins, with
// libyaml's own syntax errors taking their place in that order. Nothing is built as a tree:
// an entry that is not one of the known keys is skipped by counting collection starts and ends,
// and the only nodes kept are the anchored ones, each as a small record (a scalar's text, or
// just the kind and place of a collection), because an alias can only ever be asked to stand
// for a key or for a known key's value, where a collection is a type error at once. So aliases
// are never expanded, and a deeply nested or self-referring value costs no recursion.
#include "core/config.hpp"

#include <unistd.h>
#include <yaml.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "constants.hpp"
#include "os/files.hpp"
#include "text/utf8.hpp"
#include "core/signature.hpp"

namespace kestrov::core {
namespace {

std::optional<Result<std::string>> g_default_config_file;

}  // namespace

void init_default_config_file() {
  std::vector<char> buffer(PATH_MAX);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      g_default_config_file =
          std::unexpected(error_message("Failed to determine the current directory: " +
                                        os::system_error_text(os::Errno::last())));
      return;
    }
    buffer.resize(buffer.size() * 2);
  }
  std::string dir(buffer.data());
  if (dir.empty() || dir.front() != '/') {
    // Linux reports an unreachable working directory as "(unreachable)/...".
    g_default_config_file = std::unexpected(error_message(
        "Failed to determine the current directory: " + os::system_error_text(os::Errno{ENOENT})));
    return;
  }
  if (dir.back() != '/') dir += '/';
  g_default_config_file = dir + std::string(CONFIG_FILE_NAME);
}

const Result<std::string>& default_config_file() {
  if (!g_default_config_file) init_default_config_file();
  return *g_default_config_file;
}

namespace {

// A configuration file is a handful of lines; anything this large is refused before it is
// read into memory.
constexpr std::size_t MAX_CONFIG_SIZE = std::size_t{1} << 20;

// Collections nested deeper than this are refused: no configuration needs them, and libyaml's
// work per token grows with the number of open flow collections (100,000 of them take it
// tens of seconds).
constexpr std::size_t MAX_DEPTH = 256;

constexpr std::string_view NULL_TAG = "tag:yaml.org,2002:null";
constexpr std::string_view BOOL_TAG = "tag:yaml.org,2002:bool";
constexpr std::string_view INT_TAG = "tag:yaml.org,2002:int";
constexpr std::string_view FLOAT_TAG = "tag:yaml.org,2002:float";

using Reason = std::unexpected<std::string>;

// The keys in the order in which `Config` declares them, and what each value must be.
enum Field : std::size_t {
  SCHEMA_VALIDATOR,
  SIGNATURE_START,
  TEMPLATE_GENERATOR,
  SIGNING_KEY,
  PUBLIC_KEYS,
  FIELD_COUNT
};
constexpr std::array<std::string_view, FIELD_COUNT> FIELD_NAMES = {
    "schema_validator", "signature_start", "template_generator", "signing_key", "public_keys"};
constexpr std::array<std::string_view, FIELD_COUNT> FIELD_TYPES = {
    "path string", "a string", "path string", "path string", "path string or sequence of path strings"};

std::string position_text(const yaml_mark_t& mark) {
  return "line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
}

// " at <position>", or nothing for the very start of the text.
std::string place(const yaml_mark_t& mark) {
  if (mark.line == 0 && mark.column == 0) return "";
  return " at " + position_text(mark);
}

std::string syntax_error(const yaml_parser_t& parser) {
  std::string reason = parser.problem != nullptr ? parser.problem : "out of memory";
  if (parser.error == YAML_READER_ERROR) {
    // The reader knows only the byte offset of the character that it refuses.
    reason += " at position " + std::to_string(parser.problem_offset);
  } else if (parser.error != YAML_MEMORY_ERROR) {
    reason += " at " + position_text(parser.problem_mark);
  }
  if (parser.context != nullptr) {
    reason += ", ";
    reason += parser.context;
    const auto& context = parser.context_mark;
    const auto& problem = parser.problem_mark;
    if ((context.line != 0 || context.column != 0) &&
        (context.line != problem.line || context.column != problem.column)) {
      reason += " at " + position_text(context);
    }
  }
  return reason;
}

// A node as far as an alias may need it: the kind and start of a collection, or a scalar's text
// with what decides how YAML reads it.
struct Node {
  yaml_event_type_t kind = YAML_SCALAR_EVENT;  // or YAML_SEQUENCE_START_EVENT, YAML_MAPPING_START_EVENT
  yaml_mark_t mark{};
  std::string value;
  bool plain = false;
  std::optional<std::string> tag;
};

Node node_of(const yaml_event_t& event) {
  Node node;
  node.kind = event.type;
  node.mark = event.start_mark;
  if (event.type == YAML_SCALAR_EVENT) {
    const auto& scalar = event.data.scalar;
    node.value.assign(reinterpret_cast<const char*>(scalar.value), scalar.length);
    node.plain = scalar.style == YAML_PLAIN_SCALAR_STYLE;
    if (scalar.tag != nullptr) node.tag = reinterpret_cast<const char*>(scalar.tag);
  }
  return node;
}

const yaml_char_t* anchor_of(const yaml_event_t& event) {
  switch (event.type) {
    case YAML_SCALAR_EVENT:
      return event.data.scalar.anchor;
    case YAML_SEQUENCE_START_EVENT:
      return event.data.sequence_start.anchor;
    case YAML_MAPPING_START_EVENT:
      return event.data.mapping_start.anchor;
    default:
      return nullptr;
  }
}

// --- How a scalar reads, for describing a top node of the wrong kind -------------------------

bool is_null_spelling(std::string_view text) {
  return text == "~" || text == "null" || text == "Null" || text == "NULL";
}

std::optional<bool> read_bool(std::string_view text) {
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  return std::nullopt;
}

bool is_digit(char c, int base) {
  if (base == 8) return c >= '0' && c <= '7';
  if (base == 10) return c >= '0' && c <= '9';
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool all_digits(std::string_view text, int base) {
  return !text.empty() && std::ranges::all_of(text, [base](char c) { return is_digit(c, base); });
}

// `using` cannot carry __extension__, which keeps -Wpedantic quiet about __int128.
__extension__ typedef unsigned __int128 Wide;  // NOLINT(modernize-use-using)

// The decimal value of an integer written as YAML's core schema allows (decimal with an optional
// sign, "0o" octal, "0x" hexadecimal), or nullopt when `text` is no such integer.
std::optional<std::string> read_int(std::string_view text) {
  if (text.starts_with("0o") || text.starts_with("0x")) {
    const int base = text[1] == 'o' ? 8 : 16;
    const std::string_view digits = text.substr(2);
    if (!all_digits(digits, base)) return std::nullopt;
    Wide value = 0;
    for (const char c : digits) {
      const unsigned digit =
          c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
      if (value > (~Wide{0} - digit) / static_cast<unsigned>(base)) {
        return std::string(text);  // beyond 128 bits: shown as written
      }
      value = value * static_cast<unsigned>(base) + digit;
    }
    std::string decimal;
    do {
      decimal.insert(decimal.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
      value /= 10;
    } while (value != 0);
    return decimal;
  }
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  if (!all_digits(text, 10)) return std::nullopt;
  const auto first = text.find_first_not_of('0');
  if (first == std::string_view::npos) return "0";
  return (negative ? "-" : "") + std::string(text.substr(first));
}

// A float the way a careful printer shows it: the shortest digits that read back to the same
// value, written out without an exponent, and always with a decimal point.
std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::array<char, 64> buffer{};
  const auto end =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific).ptr;
  std::string_view scientific(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  std::string text;
  if (scientific.starts_with('-')) {
    text = "-";
    scientific.remove_prefix(1);
  }
  const auto e = scientific.find('e');
  std::string digits;
  for (const char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const long point = std::strtol(std::string(scientific.substr(e + 1)).c_str(), nullptr, 10) + 1;
  const auto count = static_cast<long>(digits.size());
  if (point <= 0) {
    text += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= count) {
    text += digits + std::string(static_cast<std::size_t>(point - count), '0') + ".0";
  } else {
    text += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return text;
}

// A float as YAML's core schema writes one, or nullopt.
std::optional<double> read_float(std::string_view text) {
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return std::nan("");
  std::string_view unsigned_text = text;
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) unsigned_text.remove_prefix(1);
  if (unsigned_text == ".inf" || unsigned_text == ".Inf" || unsigned_text == ".INF") {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  // [0-9]* ( . [0-9]* )? ( [eE] [-+]? [0-9]+ )? with at least one digit before the exponent.
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  const auto digits = [&] {
    while (i < unsigned_text.size() && unsigned_text[i] >= '0' && unsigned_text[i] <= '9') {
      ++i;
      ++mantissa_digits;
    }
  };
  digits();
  if (i < unsigned_text.size() && unsigned_text[i] == '.') {
    ++i;
    digits();
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (i < unsigned_text.size() && (unsigned_text[i] == 'e' || unsigned_text[i] == 'E')) {
    ++i;
    if (i < unsigned_text.size() && (unsigned_text[i] == '-' || unsigned_text[i] == '+')) ++i;
    const auto exponent_start = i;
    while (i < unsigned_text.size() && unsigned_text[i] >= '0' && unsigned_text[i] <= '9') ++i;
    if (i == exponent_start) return std::nullopt;
  }
  if (i != unsigned_text.size()) return std::nullopt;
  // Past the range of a double the value is an infinity; below it, zero.
  return std::strtod(std::string(text).c_str(), nullptr);
}

// The text in double quotes, with the escapes that make every character visible.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    switch (code) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\0':
        out += "\\0";
        break;
      default: {
        const bool invisible = code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0xAD ||
                               (code >= 0x200B && code <= 0x200F) || (code >= 0x2028 && code <= 0x202E) ||
                               (code >= 0x2060 && code <= 0x2064) || code == 0xFEFF;
        if (invisible) {
          std::array<char, 8> hex{};
          const auto end = std::to_chars(hex.data(), hex.data() + hex.size(), static_cast<std::uint32_t>(code), 16).ptr;
          out += "\\u{" + std::string(hex.data(), end) + "}";
        } else {
          out.append(text.substr(i, length));
        }
      }
    }
    i += length;
  }
  return out + "\"";
}

// What a scalar of the wrong kind was found to be, by the YAML type that it reads as: a plain
// scalar by the core schema, a quoted one as a string, a tagged one by its tag.
std::string describe_scalar(const Node& node) {
  const std::string& text = node.value;
  const bool untyped = !node.tag && node.plain;
  const auto typed = [&](std::string_view tag) { return untyped || node.tag == tag; };
  if (typed(NULL_TAG) && (is_null_spelling(text) || (untyped && text.empty()))) return "unit value";
  if (typed(BOOL_TAG)) {
    if (const auto value = read_bool(text)) return std::string("boolean `") + (*value ? "true" : "false") + "`";
  }
  if (typed(INT_TAG)) {
    if (const auto value = read_int(text)) return "integer `" + *value + "`";
  }
  if (typed(FLOAT_TAG)) {
    if (const auto value = read_float(text)) return "floating point `" + format_float(*value) + "`";
  }
  return "string " + quoted(text);
}

std::string_view collection_name(yaml_event_type_t kind) {
  return kind == YAML_SEQUENCE_START_EVENT ? "sequence" : "map";
}

// --- The event walk ----------------------------------------------------------------------------

// libyaml's parser over an in-memory text, handing out one event at a time.
class EventStream {
 public:
  explicit EventStream(std::string_view text) {
    ready_ = yaml_parser_initialize(&parser_) != 0;
    if (ready_) {
      yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
  }
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;
  ~EventStream() {
    release();
    if (ready_) yaml_parser_delete(&parser_);
  }

  // The next event, valid until the following call; the error is libyaml's syntax error.
  std::expected<const yaml_event_t*, std::string> next() {
    release();
    if (!ready_) return Reason("out of memory");
    if (yaml_parser_parse(&parser_, &event_) == 0) return Reason(syntax_error(parser_));
    has_event_ = true;
    return &event_;
  }

 private:
  void release() {
    if (has_event_) yaml_event_delete(&event_);
    has_event_ = false;
  }

  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool ready_ = false;
  bool has_event_ = false;
};

class ConfigReader {
 public:
  explicit ConfigReader(std::string_view text) : events_(text) {}

  std::expected<Config, std::string> read() {
    auto event = events_.next();  // the stream start
    if (event) event = events_.next();
    if (!event) return Reason(event.error());
    if ((*event)->type == YAML_STREAM_END_EVENT) return Reason(missing_field((*event)->start_mark));

    event = events_.next();  // the top node, after the document start
    if (!event) return Reason(event.error());
    const yaml_event_t& top = **event;
    top_mark_ = top.start_mark;
    remember(top);
    switch (top.type) {
      case YAML_ALIAS_EVENT:
        return Reason(unknown_anchor(top));
      case YAML_SCALAR_EVENT:
        if (top.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && top.data.scalar.length == 0) {
          return Reason(missing_field(top_mark_));  // an empty document stands for an empty mapping
        }
        return Reason("invalid type: " + describe_scalar(node_of(top)) + ", expected struct Config" + place(top_mark_));
      case YAML_SEQUENCE_START_EVENT:
        return Reason("invalid type: sequence, expected struct Config" + place(top_mark_));
      default:
        break;
    }
    if (auto entries = read_entries(); !entries) return Reason(entries.error());
    if (!seen_[SCHEMA_VALIDATOR]) return Reason(missing_field(top_mark_));

    for (;;) {
      event = events_.next();
      if (!event) return Reason(event.error());
      if ((*event)->type == YAML_DOCUMENT_START_EVENT) {
        return Reason("deserializing from YAML containing more than one document is not supported");
      }
      if ((*event)->type == YAML_STREAM_END_EVENT) return config_;
    }
  }

 private:
  std::string missing_field(const yaml_mark_t& mark) const { return "missing field `schema_validator`" + place(mark); }

  static std::string unknown_anchor(const yaml_event_t& alias) {
    return "unknown anchor at " + position_text(alias.start_mark);
  }

  void remember(const yaml_event_t& event) {
    if (const auto* anchor = anchor_of(event)) anchors_[reinterpret_cast<const char*>(anchor)] = node_of(event);
  }

  // The node that `alias` stands for.
  std::expected<const Node*, std::string> resolve(const yaml_event_t& alias) const {
    const auto found = anchors_.find(reinterpret_cast<const char*>(alias.data.alias.anchor));
    if (found == anchors_.end()) return Reason(unknown_anchor(alias));
    return &found->second;
  }

  // The node that an event starts, through an alias where it is one; collections are only
  // described, never walked.
  std::expected<Node, std::string> node_at(const yaml_event_t& event) {
    if (event.type == YAML_ALIAS_EVENT) {
      auto node = resolve(event);
      if (!node) return Reason(node.error());
      return **node;
    }
    remember(event);
    return node_of(event);
  }

  // The entries of the top mapping, up to and including its end.
  std::expected<void, std::string> read_entries() {
    for (;;) {
      auto event = events_.next();
      if (!event) return Reason(event.error());
      if ((*event)->type == YAML_MAPPING_END_EVENT) return {};
      auto key = node_at(**event);
      if (!key) return Reason(key.error());
      if (key->kind != YAML_SCALAR_EVENT) {
        return Reason("invalid type: " + std::string(collection_name(key->kind)) + ", expected field identifier" +
                      place(key->mark));
      }
      std::size_t field = 0;
      while (field < FIELD_COUNT && FIELD_NAMES[field] != key->value) ++field;
      if (field == FIELD_COUNT) {
        if (auto skipped = skip_value(); !skipped) return skipped;
        continue;
      }
      if (seen_[field]) {
        return Reason("duplicate field `" + std::string(FIELD_NAMES[field]) + "`" + place(top_mark_));
      }
      seen_[field] = true;
      if (auto value = read_value(static_cast<Field>(field)); !value) return value;
    }
  }

  std::expected<void, std::string> read_value(Field field) {
    auto event = events_.next();
    if (!event) return Reason(event.error());
    const bool alias = (*event)->type == YAML_ALIAS_EVENT;
    auto node = node_at(**event);
    if (!node) return Reason(node.error());
    const std::string name(FIELD_NAMES[field]);
    if (field == PUBLIC_KEYS && node->kind == YAML_SEQUENCE_START_EVENT) {
      // A collection behind an alias is known only by its kind, never by its items.
      if (alias) return Reason(name + ": an alias of a sequence is not supported" + place((*event)->start_mark));
      return read_path_sequence(name, node->mark);
    }
    if (node->kind != YAML_SCALAR_EVENT) {
      return Reason(name + ": invalid type: " + std::string(collection_name(node->kind)) + ", expected " +
                    std::string(FIELD_TYPES[field]) + place(node->mark));
    }
    if (field == SCHEMA_VALIDATOR) {
      config_.schema_validator = std::move(node->value);
      return {};
    }
    if (node->tag == NULL_TAG) {
      if (is_null_spelling(node->value)) return {};
      return Reason("invalid value: string " + quoted(node->value) + ", expected null" + place(top_mark_));
    }
    if (!node->tag && node->plain && (node->value.empty() || is_null_spelling(node->value))) return {};
    if (field == SIGNATURE_START && trim(node->value).empty()) {
      // An empty marker would be found at the start of every content, making all of it look
      // signed; a blank one trims away from its own marker line, so the block it starts could
      // never be found again.
      const char* fault = node->value.empty() ? "empty" : "blank";
      return Reason("signature_start: must not be " + std::string(fault) + place(node->mark));
    }
    if (field == PUBLIC_KEYS) {
      config_.public_keys = std::vector<std::string>{std::move(node->value)};
      return {};
    }
    auto& setting = field == SIGNATURE_START      ? config_.signature_start
                    : field == TEMPLATE_GENERATOR ? config_.template_generator
                                                  : config_.signing_key;
    setting = std::move(node->value);
    return {};
  }

  // The items of a sequence of paths, up to and including its end: each a scalar that is not
  // null (or an alias of one), and at least one, since an empty list of trusted keys could only
  // ever fail.
  std::expected<void, std::string> read_path_sequence(const std::string& name, const yaml_mark_t& start) {
    std::vector<std::string> paths;
    for (;;) {
      auto event = events_.next();
      if (!event) return Reason(event.error());
      if ((*event)->type == YAML_SEQUENCE_END_EVENT) break;
      auto item = node_at(**event);
      if (!item) return Reason(item.error());
      if (item->kind != YAML_SCALAR_EVENT) {
        return Reason(name + ": invalid type: " + std::string(collection_name(item->kind)) +
                      ", expected path string" + place(item->mark));
      }
      const bool null = item->tag == NULL_TAG ||
                        (!item->tag && item->plain && (item->value.empty() || is_null_spelling(item->value)));
      if (null) return Reason(name + ": invalid type: unit value, expected path string" + place(item->mark));
      paths.push_back(std::move(item->value));
    }
    if (paths.empty()) return Reason(name + ": must name at least one key" + place(start));
    config_.public_keys = std::move(paths);
    return {};
  }

  // Passes over a value of a key that is not one of the five, keeping its anchors and checking
  // its aliases.
  std::expected<void, std::string> skip_value() {
    std::size_t depth = 0;  // open collections inside the value
    do {
      auto event = events_.next();
      if (!event) return Reason(event.error());
      const yaml_event_t& current = **event;
      switch (current.type) {
        case YAML_ALIAS_EVENT:
          if (auto node = resolve(current); !node) return Reason(node.error());
          break;
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
          // The top mapping is one level already.
          if (depth + 1 >= MAX_DEPTH) {
            return Reason("nesting deeper than " + std::to_string(MAX_DEPTH) + " levels at " +
                          position_text(current.start_mark));
          }
          ++depth;
          remember(current);
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          --depth;
          break;
        default:
          remember(current);
          break;
      }
    } while (depth > 0);
    return {};
  }

  EventStream events_;
  std::unordered_map<std::string, Node> anchors_;
  yaml_mark_t top_mark_{};
  std::array<bool, FIELD_COUNT> seen_{};
  Config config_;
};

}  // namespace

Result<Config> read_config(const std::optional<std::string>& config_file) {
  std::string path;
  if (config_file) {
    path = *config_file;
  } else {
    const auto& fallback = default_config_file();
    if (!fallback) return std::unexpected(fallback.error());
    path = *fallback;
  }
  if (!os::path_exists(path)) return std::unexpected(error_message("Config file does not exist"));
  // Any object but a directory is read to its end: /dev/null is an empty text, a pipe
  // (`-c /dev/stdin`, `-c <(...)`) what was written to it.
  auto text = os::read_file(path, MAX_CONFIG_SIZE);
  if (!text) {
    return std::unexpected(
        error_message("Failed to read config file: " + os::system_error_text(text.error())));
  }
  if (!text::is_valid_utf8(*text)) {
    return std::unexpected(error_message("Failed to read config file: stream did not contain valid UTF-8"));
  }
  auto config = parse_config(*text);
  if (!config) return std::unexpected(error_message("Failed to parse config file: " + config.error()));
  return std::move(*config);
}

std::expected<Config, std::string> parse_config(std::string_view text) { return ConfigReader(text).read(); }

}  // namespace kestrov::core
