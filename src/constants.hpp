#pragma once

#include <cstddef>
#include <string_view>

namespace kestrov {

inline constexpr std::string_view NAME = "kestrov";
inline constexpr std::string_view VERSION = "1.0.0";
inline constexpr std::string_view CONFIG_FILE_NAME = "limits-config.yaml";
inline constexpr std::string_view DEFAULT_OUTPUT = "limits";
// The output name that means standard output, as in most command-line tools.
inline constexpr std::string_view STANDARD_OUTPUT = "-";
inline constexpr std::string_view DEFAULT_SIGNATURE_START = "---SIGNATURE---";

// The largest limit file read, as given or as saved from the editor; larger ones are refused
// rather than read into memory.
inline constexpr std::size_t MAX_LIMIT_FILE_SIZE = std::size_t{16} << 20;

// The largest key file read, private or public: no key of the accepted sizes comes near it, and a
// larger file (or a device that never ends) is refused before it is read into memory.
inline constexpr std::size_t MAX_KEY_FILE_SIZE = std::size_t{1} << 20;

// `keygen`: the key size when --bits is not given, and the private key file when neither
// --output nor `signing_key` names one (the public key goes beside it, with ".pub" added).
inline constexpr unsigned DEFAULT_KEY_BITS = 3072;
inline constexpr std::string_view DEFAULT_KEY_FILE = "signing-key.der";

// `check --jobs`: the most validators run at once.
inline constexpr unsigned MAX_JOBS = 256;

// Exit statuses beyond 0 (success, help, the user's leaving): a step failed; a usage error;
// the validator rejected a file and no one could be asked; a file is not authentic; Ctrl-C at
// a prompt. With several files, the most serious wins (see `most_serious_status`).
inline constexpr int STATUS_FAILED = 1;
inline constexpr int STATUS_USAGE = 2;
inline constexpr int STATUS_REJECTED = 3;
inline constexpr int STATUS_NOT_AUTHENTIC = 4;
inline constexpr int STATUS_INTERRUPTED = 130;

// The more serious of two statuses of a run over several files: 4, then 3, then 1, then 0.
constexpr int most_serious_status(int a, int b) {
  constexpr auto rank = [](int status) {
    switch (status) {
      case STATUS_NOT_AUTHENTIC: return 3;
      case STATUS_REJECTED: return 2;
      case 0: return 0;
      default: return 1;
    }
  };
  return rank(b) > rank(a) ? b : a;
}

// Width within which the marker is centred, and length of each Base64 signature line.
inline constexpr std::size_t LINE_WIDTH = 40;

// Log targets that users see in debug lines: the commands log as the program, the operations of
// core/ under the name their module has always had.
inline constexpr std::string_view TARGET_MAIN = "kestrov";
inline constexpr std::string_view TARGET_UTILS = "kestrov::utils";

}  // namespace kestrov
