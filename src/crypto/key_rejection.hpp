// Why a private key was refused: one fixed word per reason, which users see after
// "Failed to parse private key: ".
#pragma once

#include <string_view>

namespace kestrov::crypto {

enum class KeyRejection {
  InvalidEncoding,
  VersionNotSupported,
  WrongAlgorithm,
  TooSmall,
  TooLarge,
  InvalidComponent,
  PrivateModulusLenNotMultipleOf512Bits,
  InconsistentComponents,
  UnexpectedError,
};

// The word for `rejection`, spelt like the enumerator ("TooSmall").
constexpr std::string_view rejection_word(KeyRejection rejection) {
  switch (rejection) {
    case KeyRejection::InvalidEncoding: return "InvalidEncoding";
    case KeyRejection::VersionNotSupported: return "VersionNotSupported";
    case KeyRejection::WrongAlgorithm: return "WrongAlgorithm";
    case KeyRejection::TooSmall: return "TooSmall";
    case KeyRejection::TooLarge: return "TooLarge";
    case KeyRejection::InvalidComponent: return "InvalidComponent";
    case KeyRejection::PrivateModulusLenNotMultipleOf512Bits: return "PrivateModulusLenNotMultipleOf512Bits";
    case KeyRejection::InconsistentComponents: return "InconsistentComponents";
    case KeyRejection::UnexpectedError: return "UnexpectedError";
  }
  return "UnexpectedError";
}

}  // namespace kestrov::crypto
