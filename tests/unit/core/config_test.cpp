/*
 * Feeds YAML texts to parse_config and compares what comes back, either a filled Config or the
 * full error message. The small builders at the top make expected records and large or nested
 * inputs, ConfigCase pairs a text with its outcome and with whether the validator key is required,
 * and one parameterised test runs the whole table. The cases share no state, so their order does
 * not matter to the results. Many expected messages include a line and column, which means that
 * editing the text of a row can also change its expected string.
 */
#include "core/config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "case_names.hpp"

namespace kestrov::core {
namespace {

// Fills the record by position: the table's full rows show the order as validator,
// signature_start, template_generator, signing_key, with public_keys fifth. The empty braces stand
// for optional keys that are absent or null, which the rows write differently from an empty
// string: `signing_key: ''` is expected as "" and not as {}. Reordering Config's members would
// silently give these strings to other fields.
Config with_validator(std::string path) { return Config{std::move(path), {}, {}, {}}; }

// Builds the record for texts that say `schema_validator: a`, which is why the path is fixed at
// "a". A single path is expected as a list of one, so `public_keys: keys/new.pem` is compared with
// a vector holding that path. Values stay text: the unquoted 2048 in a list is expected as "2048".
Config with_public_keys(std::vector<std::string> paths) {
  Config config = with_validator("a");
  config.public_keys = std::move(paths);
  return config;
}

Config with_limit_files(std::vector<std::string> patterns) {
  Config config = with_validator("a");
  config.limit_files = std::move(patterns);
  return config;
}

// Builds the deep-nesting inputs. After `x: ` the first of the 100000 opening brackets is in
// column 4, so the 256th is in column 259, and with the outer mapping counted as a level it is the
// 257th: this is the column that the error must name. The accepted neighbour puts 255 dashes under
// the same kind of mapping, which makes exactly 256 levels, so the two rows pin both sides of the
// limit.
std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The billion laughs: nine levels of nine aliases each, a billion strings if ever expanded.
std::string laughs() {
  std::string text = "l0: &l0 lol\n";
  // Each level multiplies what an expansion would yield by nine: l1 stands for 9 strings, l2 for
  // 81, l3 for 729. The text itself grows by only 54 bytes a level, to 498 bytes in all, so a
  // parser that walks the nodes without expanding aliases has little to do. Stopping at 9 also
  // keeps each name to two characters.
  for (int level = 1; level <= 9; ++level) {
    const std::string previous = "*l" + std::to_string(level - 1);
    text += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
    // The separator goes before each alias except the first, so level 1 reads `*l0, *l0` and so on
    // without a trailing comma.
    for (int i = 0; i < 9; ++i) text += (i ? ", " : "") + previous;
    // The line feed lets the next key start in column 1, both for the next level and for the
    // schema_validator line that the rows append after the call.
    text += "]\n";
  }
  return text;
}

// One row of the table. It is an aggregate filled by position, so a new member belongs after
// validator and needs a default, or the existing rows would no longer match their members.
struct ConfigCase {
  // The whole YAML text handed to the parser. It also feeds the test name and the printed
  // parameter, so a failure can be traced to its row.
  std::string text;
  // The type written in the row selects the outcome: a Config means that parsing must succeed,
  // while a string literal becomes the std::string and means that it must fail with exactly that
  // message.
  std::variant<Config, std::string> expected;  // the record, or the reason of the failure
  // Rows that leave this out demand the validator key. The mode can change which fault is met
  // first: `---\n---\n` reports the missing field of the first, empty document when the key is
  // required, but reports the second document when it is optional. An empty text is an error in
  // the first mode and an empty Config in the second.
  Validator validator = Validator::required;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of ConfigCase.
// PrintToString shows the text quoted, with line feeds and control characters escaped, so that a
// text of several lines stays readable in a failure report.
void PrintTo(const ConfigCase& c, std::ostream* out) { *out << testing::PrintToString(c.text); }

class ParseConfig : public testing::TestWithParam<ConfigCase> {};

// Takes one of two paths according to the alternative held in expected. In both, an ASSERT on the
// state of the result comes first, as the line after it reads a value or an error that exists only
// in that state.
TEST_P(ParseConfig, MapsTextOntoConfigOrGivesReason) {
  const auto result = parse_config(GetParam().text, GetParam().validator);
  if (const auto* config = std::get_if<Config>(&GetParam().expected)) {
    // ASSERT_TRUE leaves the test on failure, so the dereference below is not reached without a
    // value. The streamed error() is evaluated only when the assertion fails, which is exactly
    // when there is an error to read.
    ASSERT_TRUE(result.has_value()) << result.error();
    // Config's own operator== decides what this covers; a new field has to take part in it, or a
    // wrong value there would pass unnoticed.
    EXPECT_EQ(*result, *config);
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), std::get<std::string>(GetParam().expected));
  }
}

// Faults are mostly reported in document order: with `schema_validator: [a]` followed by an
// unclosed `x: [`, the type error is expected and not the syntax error. A control character is
// reported first even when it stands after such a fault. The spellings ~, null, Null and NULL make
// an optional key absent, while nULL and a quoted '~' stay text. gtest requires unique test names,
// and several texts occur twice, once for each Validator mode, so names derived from the text must
// still come out distinct.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseConfig,
    testing::Values(
        // Accepted files: values are text as written, never converted; null spellings are
        // absence for the optional keys and plain text for the validator.
        ConfigCase{"schema_validator: v.py\n", with_validator("v.py")},
        ConfigCase{
            "schema_validator: v.py\nsignature_start: '--- S ---'\ntemplate_generator: g.py\n"
            "signing_key: ~/key.der\n",
            Config{"v.py", "--- S ---", "g.py", "~/key.der"}},
        ConfigCase{"{signing_key: k, schema_validator: v}", Config{"v", {}, {}, "k"}},
        ConfigCase{"schema_validator: 0x1F\nsigning_key: 1.50\ntemplate_generator: true\n"
                   "signature_start: 2024-01-01",
                   Config{"0x1F", "2024-01-01", "true", "1.50"}},
        ConfigCase{"schema_validator: ~", with_validator("~")},
        ConfigCase{"schema_validator:", with_validator("")},
        ConfigCase{"schema_validator: !!null null", with_validator("null")},
        ConfigCase{
            "schema_validator: a\nsignature_start:\ntemplate_generator: ~\nsigning_key: NULL",
            with_validator("a")},
        ConfigCase{"schema_validator: a\nsignature_start: Null\ntemplate_generator: "
                   "null\nsigning_key: !!null ~",
                   with_validator("a")},
        ConfigCase{"schema_validator: a\nsignature_start: '~'\ntemplate_generator: "
                   "nULL\nsigning_key: !!str null",
                   Config{"a", "~", "nULL", "null"}},
        ConfigCase{"schema_validator: a\nsigning_key: ''", Config{"a", {}, {}, ""}},
        ConfigCase{"schema_validator: |\n  two\n  lines\ntemplate_generator: \"tab\\there\"\n"
                   "signing_key: >-\n  folded\n  text\n",
                   Config{"two\nlines\n", {}, "tab\there", "folded text"}},
        ConfigCase{"'schema_validator': a\n!!str signing_key: k\nSchema_validator: [ignored]",
                   Config{"a", {}, {}, "k"}},
        ConfigCase{"\xEF\xBB\xBFschema_validator: a\n...\n", with_validator("a")},
        // Other keys are skipped with whatever value they hold, merge keys and anchors included.
        ConfigCase{"base: &b {x: [1, {y: z}]}\n<<: *b\n~: 1\n'': empty key\nschema_validator: "
                   "a\nextra:\n  - - deep\n",
                   with_validator("a")},
        ConfigCase{laughs() + "schema_validator: a\n", with_validator("a")},
        // Aliases stand for their node; a collection is a type error at the anchored node.
        ConfigCase{"x: &p v.py\nschema_validator: *p\nsigning_key: *p",
                   Config{"v.py", {}, {}, "v.py"}},
        ConfigCase{"x: &n ~\nschema_validator: *n\nsigning_key: *n", with_validator("~")},
        ConfigCase{"&k schema_validator: a\n*k : b", "duplicate field `schema_validator`"},
        ConfigCase{
            laughs() + "schema_validator: *l9\n",
            "schema_validator: invalid type: sequence, expected path string at line 10 column 5"},
        ConfigCase{"&top {schema_validator: *top}",
                   "schema_validator: invalid type: map, expected path string"},
        ConfigCase{"x: 1\nschema_validator: *nowhere", "unknown anchor at line 2 column 19"},
        ConfigCase{"*nowhere", "unknown anchor at line 1 column 1"},
        ConfigCase{"a: [*nowhere]\nschema_validator: [x]", "unknown anchor at line 1 column 5"},
        // An empty text or document is an empty mapping.
        ConfigCase{"", "missing field `schema_validator`"},
        ConfigCase{"# only a comment\n\n", "missing field `schema_validator` at line 3 column 1"},
        ConfigCase{"---\n", "missing field `schema_validator` at line 2 column 1"},
        ConfigCase{"--- !!str\n", "missing field `schema_validator` at line 1 column 5"},
        ConfigCase{"signing_key: k", "missing field `schema_validator`"},
        ConfigCase{"\n{signing_key: k}", "missing field `schema_validator` at line 2 column 1"},
        // Duplicates, even after a null, and null-tagged text.
        ConfigCase{"signing_key: ~\nsigning_key: k\nschema_validator: a",
                   "duplicate field `signing_key`"},
        ConfigCase{"---\nschema_validator: a\nschema_validator: a",
                   "duplicate field `schema_validator` at line 2 column 1"},
        ConfigCase{"schema_validator: a\ntemplate_generator: !!null x",
                   "invalid value: string \"x\", expected null"},
        ConfigCase{"--- \n  schema_validator: a\n  signing_key: !!null",
                   "invalid value: string \"\", expected null at line 2 column 3"},
        ConfigCase{"schema_validator: a\nsignature_start: !!null \"\\t\"",
                   "invalid value: string \"\\t\", expected null"},
        // An empty marker is refused; a null one leaves the default.
        ConfigCase{"schema_validator: a\nsignature_start: \"\"",
                   "signature_start: must not be empty at line 2 column 18"},
        ConfigCase{"e: &e ''\nschema_validator: a\nsignature_start: *e",
                   "signature_start: must not be empty at line 1 column 4"},
        ConfigCase{"signature_start: !!str\nschema_validator: a",
                   "signature_start: must not be empty at line 1 column 18"},
        // A marker of white space alone trims away from its marker line: refused as blank, with
        // the same position rules; so does white space around a visible marker, and a marker of
        // Base64 characters could be met inside a signature block.
        ConfigCase{"schema_validator: a\nsignature_start: \"   \"",
                   "signature_start: must not be blank at line 2 column 18"},
        ConfigCase{"signature_start: \"\\t\"\nschema_validator: a",
                   "signature_start: must not be blank at line 1 column 18"},
        ConfigCase{"schema_validator: a\nsignature_start: \"\\u00a0\\u3000\\r\\n\"",
                   "signature_start: must not be blank at line 2 column 18"},
        ConfigCase{"b: &b \" \"\nschema_validator: a\nsignature_start: *b",
                   "signature_start: must not be blank at line 1 column 4"},
        ConfigCase{"schema_validator: a\nsignature_start: \" -\\u00a0\"",
                   "signature_start: must not begin or end with white space at line 2 column 18"},
        ConfigCase{"b: &b \"END \"\nschema_validator: a\nsignature_start: *b",
                   "signature_start: must not begin or end with white space at line 1 column 4"},
        ConfigCase{"signature_start: \"\\tS-\"\nschema_validator: a",
                   "signature_start: must not begin or end with white space at line 1 column 18"},
        ConfigCase{"schema_validator: a\nsignature_start: \"==\"",
                   "signature_start: must hold a character outside the Base64 alphabet at line 2 "
                   "column 18"},
        ConfigCase{"schema_validator: a\nsignature_start: Sig",
                   "signature_start: must hold a character outside the Base64 alphabet at line 2 "
                   "column 18"},
        ConfigCase{"schema_validator: a\nsignature_start: '- S -'", Config{"a", "- S -", {}, {}}},
        // Trusted public keys: one path or a sequence of them; null is absence, an empty list a
        // mistake, and only the items' own kinds and nulls are refused.
        ConfigCase{"schema_validator: a\npublic_keys: keys/new.pem",
                   with_public_keys({"keys/new.pem"})},
        ConfigCase{"schema_validator: a\npublic_keys:\n  - old.pem\n  - 'new key.der'\n  - 2048",
                   with_public_keys({"old.pem", "new key.der", "2048"})},
        ConfigCase{"x: &k k.pem\nschema_validator: a\npublic_keys: [*k, '~']",
                   with_public_keys({"k.pem", "~"})},
        ConfigCase{"schema_validator: a\npublic_keys: ~", with_validator("a")},
        ConfigCase{"public_keys:\nschema_validator: a", with_validator("a")},
        ConfigCase{"schema_validator: a\npublic_keys: []",
                   "public_keys: must name at least one key at line 2 column 14"},
        // An empty path names no file, alone or in a list, and also behind an alias.
        ConfigCase{"schema_validator: a\npublic_keys: ''",
                   "public_keys: must not be empty at line 2 column 14"},
        ConfigCase{"public_keys: !!str\nschema_validator: a",
                   "public_keys: must not be empty at line 1 column 14"},
        ConfigCase{"schema_validator: a\npublic_keys: [k, \"\"]",
                   "public_keys: must not be empty at line 2 column 18"},
        ConfigCase{"e: &e ''\nschema_validator: a\npublic_keys:\n  - k\n  - *e",
                   "public_keys: must not be empty at line 1 column 4"},
        ConfigCase{
            "schema_validator: a\npublic_keys: [k, ~]",
            "public_keys: invalid type: unit value, expected path string at line 2 column 18"},
        ConfigCase{
            "schema_validator: a\npublic_keys:\n  -\n  - k",
            "public_keys: invalid type: unit value, expected path string at line 3 column 4"},
        ConfigCase{"schema_validator: a\npublic_keys: [[k]]",
                   "public_keys: invalid type: sequence, expected path string at line 2 column 15"},
        ConfigCase{"schema_validator: a\npublic_keys: {k: v}",
                   "public_keys: invalid type: map, expected path string or sequence of path "
                   "strings at line 2 "
                   "column 14"},
        ConfigCase{"x: &l [k]\nschema_validator: a\npublic_keys: *l",
                   "public_keys: an alias of a sequence is not supported at line 3 column 14"},
        ConfigCase{"schema_validator: a\npublic_keys: [k]\npublic_keys: k",
                   "duplicate field `public_keys`"},
        ConfigCase{"schema_validator: a\npublic_keys: [k, l",
                   "did not find expected ',' or ']' at line 3 column 1, while parsing a flow "
                   "sequence at line 2 "
                   "column 14"},
        // Limit files: one pattern or a sequence of them, each relative to the configuration's
        // directory and never leaving it.
        ConfigCase{"schema_validator: a\nlimit_files: limits/**/*.txt",
                   with_limit_files({"limits/**/*.txt"})},
        ConfigCase{"schema_validator: a\nlimit_files:\n  - limits/*.txt\n  - 'api/limits/[a-z]*'",
                   with_limit_files({"limits/*.txt", "api/limits/[a-z]*"})},
        ConfigCase{"schema_validator: a\nlimit_files: ~", with_validator("a")},
        ConfigCase{"schema_validator: a\nlimit_files: []",
                   "limit_files: must name at least one pattern at line 2 column 14"},
        ConfigCase{"schema_validator: a\nlimit_files: [a, ~]",
                   "limit_files: invalid type: unit value, expected pattern string at line 2 "
                   "column 18"},
        ConfigCase{"schema_validator: a\nlimit_files: {a: b}",
                   "limit_files: invalid type: map, expected pattern string or sequence of "
                   "pattern strings at line 2 column 14"},
        ConfigCase{"schema_validator: a\nlimit_files: [[a]]",
                   "limit_files: invalid type: sequence, expected pattern string at line 2 "
                   "column 15"},
        ConfigCase{"schema_validator: a\nlimit_files: ''",
                   "limit_files: a pattern must not be empty at line 2 column 14"},
        ConfigCase{"schema_validator: a\nlimit_files: /etc/*.txt",
                   "limit_files: \"/etc/*.txt\" is absolute: patterns are relative to the "
                   "directory of the config file at line 2 column 14"},
        ConfigCase{"schema_validator: a\nlimit_files:\n  - limits/*.txt\n  - ../shared/*.txt",
                   "limit_files: \"../shared/*.txt\" leaves the directory of the config file "
                   "('..') at line 4 column 5"},
        ConfigCase{"schema_validator: a\nlimit_files: 'limits/[ab.txt'",
                   "limit_files: \"limits/[ab.txt\" has a '[' without its ']' at line 2 column 14"},
        ConfigCase{"x: &l [a]\nschema_validator: a\nlimit_files: *l",
                   "limit_files: an alias of a sequence is not supported at line 3 column 14"},
        // Nodes of the wrong kind.
        ConfigCase{
            "schema_validator: [a]",
            "schema_validator: invalid type: sequence, expected path string at line 1 column 19"},
        ConfigCase{"schema_validator: a\nsignature_start: {a: b}",
                   "signature_start: invalid type: map, expected a string at line 2 column 18"},
        ConfigCase{"schema_validator: a\nsigning_key:\n  - k",
                   "signing_key: invalid type: sequence, expected path string at line 3 column 3"},
        ConfigCase{"? [a]\n: b",
                   "invalid type: sequence, expected field identifier at line 1 column 3"},
        ConfigCase{"{? {a: b} : c}",
                   "invalid type: map, expected field identifier at line 1 column 4"},
        ConfigCase{"- schema_validator: a", "invalid type: sequence, expected struct Config"},
        ConfigCase{"# c\n[]", "invalid type: sequence, expected struct Config at line 2 column 1"},
        ConfigCase{"~", "invalid type: unit value, expected struct Config"},
        ConfigCase{"NULL", "invalid type: unit value, expected struct Config"},
        ConfigCase{"True", "invalid type: boolean `true`, expected struct Config"},
        ConfigCase{"FALSE", "invalid type: boolean `false`, expected struct Config"},
        ConfigCase{"  5", "invalid type: integer `5`, expected struct Config at line 1 column 3"},
        ConfigCase{"-0042", "invalid type: integer `-42`, expected struct Config"},
        ConfigCase{"+0", "invalid type: integer `0`, expected struct Config"},
        ConfigCase{"0x1F", "invalid type: integer `31`, expected struct Config"},
        ConfigCase{"0o17", "invalid type: integer `15`, expected struct Config"},
        ConfigCase{
            "123456789012345678901234567890",
            "invalid type: integer `123456789012345678901234567890`, expected struct Config"},
        ConfigCase{"1.5", "invalid type: floating point `1.5`, expected struct Config"},
        ConfigCase{"1e3", "invalid type: floating point `1000.0`, expected struct Config"},
        ConfigCase{"-.5e-3", "invalid type: floating point `-0.0005`, expected struct Config"},
        ConfigCase{".Inf", "invalid type: floating point `inf`, expected struct Config"},
        ConfigCase{"-.INF", "invalid type: floating point `-inf`, expected struct Config"},
        ConfigCase{".nan", "invalid type: floating point `NaN`, expected struct Config"},
        ConfigCase{"!!int \"7\"", "invalid type: integer `7`, expected struct Config"},
        ConfigCase{"\"5\"", "invalid type: string \"5\", expected struct Config"},
        ConfigCase{"0x", "invalid type: string \"0x\", expected struct Config"},
        ConfigCase{"yes", "invalid type: string \"yes\", expected struct Config"},
        ConfigCase{"--- ''",
                   "invalid type: string \"\", expected struct Config at line 1 column 5"},
        ConfigCase{"\"q\\\"b\\\\s\\n\\x01\\u2028\u00e9'\"",
                   "invalid type: string \"q\\\"b\\\\s\\n\\u{1}\\u{2028}\u00e9'\", expected struct "
                   "Config"},
        // More than one document, even after a complete first one.
        ConfigCase{"schema_validator: a\n---\nschema_validator: b",
                   "deserializing from YAML containing more than one document is not supported"},
        ConfigCase{"---\n---\n", "missing field `schema_validator` at line 2 column 1"},
        // Syntax errors, with libyaml's problem, its place, and its context where that is
        // elsewhere.
        ConfigCase{"a:\n b: c\n  d: e",
                   "mapping values are not allowed in this context at line 3 column 4"},
        ConfigCase{"x: [1",
                   "did not find expected ',' or ']' at line 2 column 1, while parsing a flow "
                   "sequence at line 1 column 4"},
        ConfigCase{"`",
                   "found character that cannot start any token at line 1 column 1, while scanning "
                   "for the next token"},
        ConfigCase{"schema_validator: a\nb\n",
                   "could not find expected ':' at line 3 column 1, while scanning a simple key at "
                   "line 2 column 1"},
        ConfigCase{"{schema_validator: a} ]",
                   "did not find expected <document start> at line 1 column 23"},
        ConfigCase{"\x01", "control characters are not allowed at position 0"},
        // The first fault in document order wins; libyaml reports a bad character before any event.
        ConfigCase{"schema_validator: a\nsigning_key: 'k\n",
                   "found unexpected end of stream at line 3 column 1, while scanning a quoted "
                   "scalar at line 2 column 14"},
        ConfigCase{"a: b\n: empty key",
                   "did not find expected key at line 2 column 1, while parsing a block mapping"},
        ConfigCase{
            "schema_validator: [a]\nx: [",
            "schema_validator: invalid type: sequence, expected path string at line 1 column 19"},
        ConfigCase{"schema_validator: a\nschema_validator: [x",
                   "duplicate field `schema_validator`"},
        ConfigCase{"schema_validator: [a]\n\x7f",
                   "control characters are not allowed at position 22"},
        // Hostile depth ends early with a clear reason instead of a long walk.
        ConfigCase{"x: " + repeat("[", 100000) + repeat("]", 100000) + "\nschema_validator: a",
                   "nesting deeper than 256 levels at line 1 column 259"},
        ConfigCase{"x:\n  " + repeat("- ", 255) + "deep\nschema_validator: a", with_validator("a")},
        // Read for a command that runs no validator: its absence is no fault, every other rule
        // stands.
        ConfigCase{"public_keys: [old.pem, new.pem]\n",
                   Config{"", {}, {}, {}, {{"old.pem", "new.pem"}}}, Validator::optional},
        ConfigCase{"signing_key: k", Config{"", {}, {}, "k"}, Validator::optional},
        ConfigCase{"", Config{}, Validator::optional},
        ConfigCase{"# only a comment\n", Config{}, Validator::optional},
        ConfigCase{"---\n", Config{}, Validator::optional},
        ConfigCase{"schema_validator: v.py", with_validator("v.py"), Validator::optional},
        ConfigCase{"---\n---\n",
                   "deserializing from YAML containing more than one document is not supported",
                   Validator::optional},
        ConfigCase{"~", "invalid type: unit value, expected struct Config", Validator::optional},
        ConfigCase{"public_keys: ''", "public_keys: must not be empty at line 1 column 14",
                   Validator::optional},
        ConfigCase{
            "schema_validator: [a]",
            "schema_validator: invalid type: sequence, expected path string at line 1 column 19",
            Validator::optional},
        ConfigCase{"signing_key: a\nsigning_key: b", "duplicate field `signing_key`",
                   Validator::optional}),
    testing_support::named_by_text([](const ConfigCase& c) { return c.text; }));

}  // namespace
}  // namespace kestrov::core
