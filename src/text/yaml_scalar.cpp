/*
 * Turns a scalar into the phrase that names its type and value. describe_scalar tries null, bool,
 * int and float in that order; each reader returns nullopt when the text does not have its form,
 * and whatever no reader accepts is described as a string through quoted_escaped. Integers are
 * rewritten in decimal and floats go through format_float, so the phrase shows the value rather
 * than the spelling. The functions keep no state between calls.
 */
#include "text/yaml_scalar.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace kestrov::text {
namespace {

constexpr std::string_view BOOL_TAG = "tag:yaml.org,2002:bool";
constexpr std::string_view INT_TAG = "tag:yaml.org,2002:int";
constexpr std::string_view FLOAT_TAG = "tag:yaml.org,2002:float";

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

// Empty text has no digits, which is what makes "0x", "+" and "-" fail as integers.
bool all_digits(std::string_view text, int base) {
  return !text.empty() && std::ranges::all_of(text, [base](char c) { return is_digit(c, base); });
}

// `using` cannot carry __extension__, which keeps -Wpedantic quiet about __int128.
__extension__ typedef unsigned __int128 Wide;  // NOLINT(modernize-use-using)

// The decimal value of an integer written as YAML's core schema allows (decimal with an optional
// sign, "0o" octal, "0x" hexadecimal), or nullopt when `text` is no such integer.
std::optional<std::string> read_int(std::string_view text) {
  // The prefix is looked for before any sign is removed, so "-0x1F" is no integer: after the sign,
  // its x is not a decimal digit.
  if (text.starts_with("0o") || text.starts_with("0x")) {
    const int base = text[1] == 'o' ? 8 : 16;
    const std::string_view digits = text.substr(2);
    if (!all_digits(digits, base)) return std::nullopt;
    Wide value = 0;
    for (const char c : digits) {
      // Setting bit 0x20 folds upper case into lower: 'F' becomes 'f', which gives 15. The digits
      // were checked above, so anything past '9' is a letter.
      const unsigned digit =
          c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
      // Tested before multiplying, because unsigned arithmetic would wrap silently. For 0x1F the
      // steps are 1, then 1 * 16 + 15 = 31.
      if (value > (~Wide{0} - digit) / static_cast<unsigned>(base)) {
        return std::string(text);  // beyond 128 bits: shown as written
      }
      value = value * static_cast<unsigned>(base) + digit;
    }
    std::string decimal;
    // The body runs at least once, so that zero gives "0" and not an empty string. Digits come out
    // lowest first and are therefore put in at the front.
    do {
      decimal.insert(decimal.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
      value /= 10;
    } while (value != 0);
    return decimal;
  }
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  if (!all_digits(text, 10)) return std::nullopt;
  // Decimal integers stay text and so have no size limit; only leading zeros and a plus go: "+007"
  // gives "7", and "-0" gives "0".
  const auto first = text.find_first_not_of('0');
  if (first == std::string_view::npos) return "0";
  return (negative ? "-" : "") + std::string(text.substr(first));
}

// A float the way a careful printer shows it: the shortest digits that read back to the same
// value, written out without an exponent, and always with a decimal point.
std::string format_float(double value) {
  // These two have no digits or exponent, which the code below relies on.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::array<char, 64> buffer{};
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::scientific)
                       .ptr;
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
  // The number of digits before the decimal point, one more than the exponent. 1500 is "1.5e+03":
  // digits "15", point 4, so two zeros are added to give "1500.0". 0.0025 is "2.5e-03": point -2,
  // giving "0.0025".
  const long point = std::strtol(std::string(scientific.substr(e + 1)).c_str(), nullptr, 10) + 1;
  const auto count = static_cast<long>(digits.size());
  if (point <= 0) {
    text += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= count) {
    text += digits + std::string(static_cast<std::size_t>(point - count), '0') + ".0";
  } else {
    text += digits.substr(0, static_cast<std::size_t>(point)) + "." +
            digits.substr(static_cast<std::size_t>(point));
  }
  return text;
}

// A float as YAML's core schema writes one, or nullopt.
std::optional<double> read_float(std::string_view text) {
  // Only the unsigned spellings match; "-.nan" falls through and fails for want of a digit.
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return std::nan("");
  std::string_view unsigned_text = text;
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) unsigned_text.remove_prefix(1);
  if (unsigned_text == ".inf" || unsigned_text == ".Inf" || unsigned_text == ".INF") {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  // [0-9]* ( . [0-9]* )? ( [eE] [-+]? [0-9]+ )? with at least one digit before the exponent.
  std::size_t i = 0;
  // Counted over both sides of the point, so "5." and ".5" pass while "." does not.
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
  // The whole text must fit the form, so "1.2.3" is refused here. It also keeps strtod from seeing
  // spellings it would take but the schema does not, such as "0x1p3" or "infinity".
  if (i != unsigned_text.size()) return std::nullopt;
  // Past the range of a double the value is an infinity; below it, zero.
  return std::strtod(std::string(text).c_str(), nullptr);
}

}  // namespace

bool is_null_spelling(std::string_view text) {
  return text == "~" || text == "null" || text == "Null" || text == "NULL";
}

bool is_plain_null(const YamlScalar& scalar) {
  return !scalar.tag && scalar.plain && (scalar.value.empty() || is_null_spelling(scalar.value));
}

std::string describe_scalar(const YamlScalar& scalar) {
  const std::string_view text = scalar.value;
  // Without a tag a plain scalar may be any type, while a quoted one matches none and ends as a
  // string. With a tag only the reader of that tag is tried, and text it cannot read, such as
  // "abc" tagged as int, is also described as a string.
  const bool untyped = !scalar.tag && scalar.plain;
  const auto typed = [&](std::string_view tag) { return untyped || scalar.tag == tag; };
  if (typed(NULL_TAG) && (is_null_spelling(text) || (untyped && text.empty()))) return "unit value";
  if (typed(BOOL_TAG)) {
    if (const auto value = read_bool(text)) {
      return std::string("boolean `") + (*value ? "true" : "false") + "`";
    }
  }
  // Has to come before float, since read_float accepts "42" as well. Tagged as float, the same
  // text gives `42.0`.
  if (typed(INT_TAG)) {
    if (const auto value = read_int(text)) return "integer `" + *value + "`";
  }
  if (typed(FLOAT_TAG)) {
    if (const auto value = read_float(text)) return "floating point `" + format_float(*value) + "`";
  }
  return "string " + quoted_escaped(text);
}

std::string quoted_escaped(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // Taken from the lead byte alone, without checking the bytes that follow, so `text` is
    // expected to be valid UTF-8.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code = length == 1   ? lead
                    : length == 2 ? (lead & 0x1F)
                    : length == 3 ? (lead & 0x0F)
                                  : (lead & 0x07);
    // The second bound keeps a character cut off at the end from being read past the text.
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    switch (code) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default: {
        const bool invisible = code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0xAD ||
                               (code >= 0x200B && code <= 0x200F) ||
                               (code >= 0x2028 && code <= 0x202E) ||
                               (code >= 0x2060 && code <= 0x2064) || code == 0xFEFF;
        if (invisible) {
          // Eight hex digits hold any 32-bit value, so the conversion cannot run out of room.
          std::array<char, 8> hex{};
          const auto end = std::to_chars(hex.data(), hex.data() + hex.size(),
                                         static_cast<std::uint32_t>(code), 16)
                               .ptr;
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

}  // namespace kestrov::text
