#pragma once

#include <cstddef>
#include <string_view>

namespace kestrov {

inline constexpr std::string_view NAME = "kestrov";
inline constexpr std::string_view VERSION = "1.0.0";
inline constexpr std::string_view CONFIG_FILE_NAME = "limits-config.yaml";
inline constexpr std::string_view DEFAULT_OUTPUT = "limits";
inline constexpr std::string_view DEFAULT_SIGNATURE_START = "---SIGNATURE---";

// The largest limit file read, as given or as saved from the editor; larger ones are refused
// rather than read into memory.
inline constexpr std::size_t MAX_LIMIT_FILE_SIZE = std::size_t{16} << 20;

// Width within which the marker is centred, and length of each Base64 signature line.
inline constexpr std::size_t LINE_WIDTH = 40;

// Log targets: the flows log as the program, the operations as its utils module.
inline constexpr std::string_view TARGET_MAIN = "kestrov";
inline constexpr std::string_view TARGET_UTILS = "kestrov::utils";

}  // namespace kestrov
