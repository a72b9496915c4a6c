// The flows of the subcommands. Each strings the operations together in a fixed order; the first
// failure ends the run and travels up unchanged. One source file per family of commands, in
// src/flows/.
#pragma once

#include <optional>
#include <string>

#include "cli.hpp"
#include "utils/message.hpp"

namespace kestrov {

using ConfigPath = std::optional<std::string>;

// Validate, sign and save a limit file; generate, validate and save a new one (flows/sign.cpp).
Outcome<void> run_sign(const ConfigPath& config_file, const Sign& sign);
Outcome<void> run_template(const ConfigPath& config_file, const Template& templ);

// Check the signatures of signed files (flows/verify.cpp).
Outcome<void> run_verify(const ConfigPath& config_file, const Verify& verify);

// Make a key pair; print the public key of a key (flows/keys.cpp).
Outcome<void> run_keygen(const ConfigPath& config_file, const Keygen& keygen);
Outcome<void> run_pubkey(const ConfigPath& config_file, const Pubkey& pubkey);

// Validate (and verify) many files without asking (flows/check.cpp).
Outcome<void> run_check(const ConfigPath& config_file, const Check& check);

}  // namespace kestrov
