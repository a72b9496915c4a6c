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

#include <array>
#include <cerrno>
#include <climits>
#include <string>
#include <unordered_map>
#include <vector>

#include "constants.hpp"
#include "core/log.hpp"
#include "core/signature.hpp"
#include "os/files.hpp"
#include "text/glob.hpp"
#include "text/utf8.hpp"
#include "text/yaml_scalar.hpp"

namespace kestrov::core {

Result<std::string> default_config_file() {
  std::vector<char> buffer(PATH_MAX);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      return std::unexpected(error_message("Failed to determine the current directory: " +
                                           os::system_error_text(os::Errno::last())));
    }
    buffer.resize(buffer.size() * 2);
  }
  std::string dir(buffer.data());
  if (dir.empty() || dir.front() != '/') {
    // Linux reports an unreachable working directory as "(unreachable)/...".
    return std::unexpected(error_message("Failed to determine the current directory: " +
                                         os::system_error_text(os::Errno{ENOENT})));
  }
  if (dir.back() != '/') dir += '/';
  return dir + std::string(CONFIG_FILE_NAME);
}

Result<std::string> ConfigPath::path() const {
  if (given) return *given;
  return default_file;
}

namespace {

// A configuration file is a handful of lines; anything this large is refused before it is
// read into memory.
constexpr std::size_t MAX_CONFIG_SIZE = std::size_t{1} << 20;

// Collections nested deeper than this are refused: no configuration needs them, and libyaml's
// work per token grows with the number of open flow collections (100,000 of them take it
// tens of seconds).
constexpr std::size_t MAX_DEPTH = 256;

using Reason = std::unexpected<std::string>;

// The keys in the order in which `Config` declares them, and what each value must be.
enum Field : std::size_t {
  SCHEMA_VALIDATOR,
  SIGNATURE_START,
  TEMPLATE_GENERATOR,
  SIGNING_KEY,
  PUBLIC_KEYS,
  LIMIT_FILES,
  FIELD_COUNT
};
constexpr std::array<std::string_view, FIELD_COUNT> FIELD_NAMES = {
    "schema_validator", "signature_start", "template_generator",
    "signing_key",      "public_keys",     "limit_files"};
constexpr std::array<std::string_view, FIELD_COUNT> FIELD_TYPES = {
    "path string",
    "a string",
    "path string",
    "path string",
    "path string or sequence of path strings",
    "pattern string or sequence of pattern strings"};

// The fields whose value may be a sequence, what one item of it must be, and what the sequence
// must name at least one of.
constexpr std::string_view item_type(Field field) {
  return field == LIMIT_FILES ? "pattern string" : "path string";
}
constexpr std::string_view item_noun(Field field) {
  return field == LIMIT_FILES ? "pattern" : "key";
}

// Why a limit_files pattern cannot stand: `pattern` as the file has it, and the glob's refusal.
std::string pattern_fault(std::string_view pattern, text::GlobError error) {
  std::string shown = text::quoted_escaped(pattern);
  switch (error) {
    case text::GlobError::empty: return "a pattern must not be empty";
    case text::GlobError::absolute:
      return shown + " is absolute: patterns are relative to the directory of the config file";
    case text::GlobError::parent: return shown + " leaves the directory of the config file ('..')";
    case text::GlobError::unclosed_bracket: return shown + " has a '[' without its ']'";
  }
  return shown;
}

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
  yaml_event_type_t kind =
      YAML_SCALAR_EVENT;  // or YAML_SEQUENCE_START_EVENT, YAML_MAPPING_START_EVENT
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
    case YAML_SCALAR_EVENT: return event.data.scalar.anchor;
    case YAML_SEQUENCE_START_EVENT: return event.data.sequence_start.anchor;
    case YAML_MAPPING_START_EVENT: return event.data.mapping_start.anchor;
    default: return nullptr;
  }
}

// The scalar of `node` (which must be one) as the descriptions of text/yaml_scalar.hpp read it.
text::YamlScalar scalar_of(const Node& node) {
  return {node.value, node.plain,
          node.tag ? std::optional<std::string_view>(*node.tag) : std::nullopt};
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
      yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                   text.size());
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
  ConfigReader(std::string_view text, Validator validator) : events_(text), validator_(validator) {}

  std::expected<Config, std::string> read() {
    auto event = events_.next();  // the stream start
    if (event) event = events_.next();
    if (!event) return Reason(event.error());
    if ((*event)->type == YAML_STREAM_END_EVENT) {
      if (validator_ == Validator::required) return Reason(missing_field((*event)->start_mark));
      return config_;
    }

    event = events_.next();  // the top node, after the document start
    if (!event) return Reason(event.error());
    const yaml_event_t& top = **event;
    top_mark_ = top.start_mark;
    remember(top);
    switch (top.type) {
      case YAML_ALIAS_EVENT: return Reason(unknown_anchor(top));
      case YAML_SCALAR_EVENT:
        if (top.data.scalar.style != YAML_PLAIN_SCALAR_STYLE || top.data.scalar.length != 0) {
          return Reason("invalid type: " + text::describe_scalar(scalar_of(node_of(top))) +
                        ", expected struct Config" + place(top_mark_));
        }
        break;  // an empty document stands for an empty mapping
      case YAML_SEQUENCE_START_EVENT:
        return Reason("invalid type: sequence, expected struct Config" + place(top_mark_));
      default:
        if (auto entries = read_entries(); !entries) return Reason(entries.error());
        break;
    }
    if (!seen_[SCHEMA_VALIDATOR] && validator_ == Validator::required)
      return Reason(missing_field(top_mark_));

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
  std::string missing_field(const yaml_mark_t& mark) const {
    return "missing field `schema_validator`" + place(mark);
  }

  static std::string unknown_anchor(const yaml_event_t& alias) {
    return "unknown anchor at " + position_text(alias.start_mark);
  }

  void remember(const yaml_event_t& event) {
    if (const auto* anchor = anchor_of(event))
      anchors_[reinterpret_cast<const char*>(anchor)] = node_of(event);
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
        return Reason("invalid type: " + std::string(collection_name(key->kind)) +
                      ", expected field identifier" + place(key->mark));
      }
      std::size_t field = 0;
      while (field < FIELD_COUNT && FIELD_NAMES[field] != key->value) ++field;
      if (field == FIELD_COUNT) {
        if (auto skipped = skip_value(); !skipped) return skipped;
        continue;
      }
      if (seen_[field]) {
        return Reason("duplicate field `" + std::string(FIELD_NAMES[field]) + "`" +
                      place(top_mark_));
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
    const bool listed = field == PUBLIC_KEYS || field == LIMIT_FILES;
    if (listed && node->kind == YAML_SEQUENCE_START_EVENT) {
      // A collection behind an alias is known only by its kind, never by its items.
      if (alias)
        return Reason(name + ": an alias of a sequence is not supported" +
                      place((*event)->start_mark));
      return read_sequence(field, node->mark);
    }
    if (node->kind != YAML_SCALAR_EVENT) {
      return Reason(name + ": invalid type: " + std::string(collection_name(node->kind)) +
                    ", expected " + std::string(FIELD_TYPES[field]) + place(node->mark));
    }
    if (field == SCHEMA_VALIDATOR) {
      config_.schema_validator = std::move(node->value);
      return {};
    }
    if (node->tag == text::NULL_TAG) {
      if (text::is_null_spelling(node->value)) return {};
      return Reason("invalid value: string " + text::quoted_escaped(node->value) +
                    ", expected null" + place(top_mark_));
    }
    if (text::is_plain_null(scalar_of(*node))) return {};
    if (field == SIGNATURE_START) {
      if (auto fault = marker_fault(node->value))
        return Reason("signature_start: " + std::string(*fault) + place(node->mark));
    }
    if (listed) {
      if (auto fault = item_fault(field, node->value)) return Reason(*fault + place(node->mark));
      list_of(field) = std::vector<std::string>{std::move(node->value)};
      return {};
    }
    auto& setting = field == SIGNATURE_START      ? config_.signature_start
                    : field == TEMPLATE_GENERATOR ? config_.template_generator
                                                  : config_.signing_key;
    setting = std::move(node->value);
    return {};
  }

  std::optional<std::vector<std::string>>& list_of(Field field) {
    return field == LIMIT_FILES ? config_.limit_files : config_.public_keys;
  }

  // What is wrong with `value` as an item of `field`, after the field's name. An empty key path
  // names no file: refused where it stands rather than later as a file that "" cannot open;
  // any other key path is only looked at when it is read.
  static std::optional<std::string> item_fault(Field field, std::string_view value) {
    if (field != LIMIT_FILES) {
      if (value.empty()) return std::string(FIELD_NAMES[field]) + ": must not be empty";
      return std::nullopt;
    }
    if (auto glob = text::Glob::parse(value); !glob)
      return std::string(FIELD_NAMES[field]) + ": " + pattern_fault(value, glob.error());
    return std::nullopt;
  }

  // The items of a sequence of paths or patterns, up to and including its end: each a scalar
  // that is neither null nor empty (or an alias of one), and at least one, since an empty list
  // of trusted keys could only ever fail and an empty list of limit files names nothing.
  std::expected<void, std::string> read_sequence(Field field, const yaml_mark_t& start) {
    const std::string name(FIELD_NAMES[field]);
    const std::string expected = ", expected " + std::string(item_type(field));
    std::vector<std::string> items;
    for (;;) {
      auto event = events_.next();
      if (!event) return Reason(event.error());
      if ((*event)->type == YAML_SEQUENCE_END_EVENT) break;
      auto item = node_at(**event);
      if (!item) return Reason(item.error());
      if (item->kind != YAML_SCALAR_EVENT) {
        return Reason(name + ": invalid type: " + std::string(collection_name(item->kind)) +
                      expected + place(item->mark));
      }
      if (item->tag == text::NULL_TAG || text::is_plain_null(scalar_of(*item))) {
        return Reason(name + ": invalid type: unit value" + expected + place(item->mark));
      }
      if (auto fault = item_fault(field, item->value)) return Reason(*fault + place(item->mark));
      items.push_back(std::move(item->value));
    }
    if (items.empty()) {
      return Reason(name + ": must name at least one " + std::string(item_noun(field)) +
                    place(start));
    }
    list_of(field) = std::move(items);
    return {};
  }

  // Passes over a value of a key that is not one of the six, keeping its anchors and checking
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
        case YAML_MAPPING_END_EVENT: --depth; break;
        default: remember(current); break;
      }
    } while (depth > 0);
    return {};
  }

  EventStream events_;
  Validator validator_;
  std::unordered_map<std::string, Node> anchors_;
  yaml_mark_t top_mark_{};
  std::array<bool, FIELD_COUNT> seen_{};
  Config config_;
};

Message read_error(os::Errno error) {
  return error_message("Failed to read config file: " + os::system_error_text(error));
}

// The configuration that the text of a configuration file holds.
Result<Config> config_from(const std::string& text, Validator validator) {
  if (!text::is_valid_utf8(text)) {
    return std::unexpected(
        error_message("Failed to read config file: stream did not contain valid UTF-8"));
  }
  auto config = parse_config(text, validator);
  if (!config)
    return std::unexpected(error_message("Failed to parse config file: " + config.error()));
  return std::move(*config);
}

// Any object but a directory is read to its end: /dev/null is an empty text, a pipe
// (`-c /dev/stdin`, `-c <(...)`) what was written to it.
std::expected<std::string, os::Errno> read_text(const std::string& path) {
  return os::read_file(path, MAX_CONFIG_SIZE);
}

// Whether the default file is there to be read: nullopt when it is missing or its directory is
// unknown. Only a file that is not there is missing: a failure to look (an I/O error) is
// reported, never taken for an absent file, so a failing disk cannot make a run go on without
// its configuration.
Result<std::optional<std::string>> default_file_present(const ConfigPath& config_file) {
  const auto& fallback = config_file.default_file;
  if (!fallback) return std::nullopt;
  const auto present = os::look_up_path(*fallback);
  if (!present) return std::unexpected(read_error(present.error()));
  if (!*present) return std::nullopt;
  return *fallback;
}

}  // namespace

Result<Config> read_config(const ConfigPath& config_file, Validator validator) {
  const auto found = config_file.path();
  if (!found) return std::unexpected(found.error());
  const auto present = os::look_up_path(*found);
  if (!present) return std::unexpected(read_error(present.error()));
  if (!*present) return std::unexpected(error_message("Config file does not exist"));
  auto text = read_text(*found);
  if (!text) return std::unexpected(read_error(text.error()));
  return config_from(*text, validator);
}

namespace {

// What a default file that is there but cannot be read counts as.
enum class UnreadableDefault { error, none };

Result<std::optional<Config>> read_given_or_default(const ConfigPath& config_file,
                                                    Validator validator,
                                                    UnreadableDefault unreadable) {
  if (config_file.given) return read_config(config_file, validator);
  const auto fallback = default_file_present(config_file);
  if (!fallback) return std::unexpected(fallback.error());
  if (!*fallback) return std::nullopt;
  auto text = read_text(**fallback);
  if (!text) {
    if (unreadable == UnreadableDefault::error) return std::unexpected(read_error(text.error()));
    log_debug(TARGET_UTILS, "Config file not read: " + os::system_error_text(text.error()));
    return std::nullopt;
  }
  return config_from(*text, validator);
}

}  // namespace

Result<std::optional<Config>> read_config_if_present(const ConfigPath& config_file,
                                                     Validator validator) {
  return read_given_or_default(config_file, validator, UnreadableDefault::error);
}

Result<std::optional<Config>> read_config_if_readable(const ConfigPath& config_file,
                                                      Validator validator) {
  return read_given_or_default(config_file, validator, UnreadableDefault::none);
}

std::expected<Config, std::string> parse_config(std::string_view text, Validator validator) {
  return ConfigReader(text, validator).read();
}

}  // namespace kestrov::core
