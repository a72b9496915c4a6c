// JSON text for the machine-readable reports: one object per line (JSON Lines), whose members
// are all strings. Whatever the bytes handed in, what comes out is valid JSON for every reader:
// bytes that are not UTF-8 are replaced, and every control character is escaped, so that a
// line can neither break in two nor drive a terminal that shows it.
#pragma once

#include <string>
#include <string_view>

namespace kestrov::text {

// `text` as a JSON string, quotes included. '"' and '\' are escaped, and the C0 controls as
// RFC 8259 writes them (\b \f \n \r \t, the others \u00XX); DEL and the C1 controls become
// \u007f to \u009f, and U+2028 and U+2029 \u2028 and \u2029 (which some JavaScript readers take
// for line ends). Each maximal run of bytes that cannot begin a UTF-8 character (Unicode's
// "maximal subpart") becomes one U+FFFD; everything else is kept as it is.
std::string json_string(std::string_view text);

// One JSON object on one line, its members in the order they are added.
class JsonObject {
 public:
  // Adds the member `name` with the string `value`.
  JsonObject& add(std::string_view name, std::string_view value);

  // The object and a line feed: {"name":"value",...}
  std::string line() const;

 private:
  std::string members_;
};

}  // namespace kestrov::text
