// The commands: what each takes from the command line, and the road it runs. Each strings the
// operations of core/ together in a fixed order; the first failure ends the run and travels up
// unchanged. One source file per family of commands, in src/commands/.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "constants.hpp"
#include "core/config.hpp"
#include "core/key_secrets.hpp"
#include "core/message.hpp"
#include "core/questions.hpp"

namespace kestrov {

// The command line's --yes and --no-input: how a run settles the questions it would ask.
using core::Unattended;

// How verify and check report: lines for people, or one JSON object per file for programs.
enum class ReportFormat { text, json };

struct Sign {
  std::string output;
  bool inline_editing = false;
  std::vector<std::string> files;  // more than one only with `inline_editing`
  Unattended unattended{};
  friend bool operator==(const Sign&, const Sign&) = default;
};

struct Template {
  std::string output;
  bool edit = false;
  bool sign = false;
  Unattended unattended{};
  friend bool operator==(const Template&, const Template&) = default;
};

struct Verify {
  std::vector<std::string> public_keys;  // -k, in the order given; empty: from the config
  bool quiet = false;
  bool print = false;  // only with exactly one file, and with text reports
  ReportFormat format = ReportFormat::text;
  std::vector<std::string> files;  // empty: the limit_files of the config
  friend bool operator==(const Verify&, const Verify&) = default;
};

struct Keygen {
  unsigned bits = DEFAULT_KEY_BITS;
  std::optional<std::string> output;  // absent: signing_key of the config, else the default name
  bool force = false;
  bool no_passphrase = false;  // write the private key unencrypted
  friend bool operator==(const Keygen&, const Keygen&) = default;
};

struct Pubkey {
  std::optional<std::string> key;  // absent: signing_key of the config
  std::optional<std::string> output;
  bool der = false;
  bool fingerprint = false;
  bool force = false;  // replace an existing --output
  friend bool operator==(const Pubkey&, const Pubkey&) = default;
};

struct Keys {
  std::optional<std::string> module;  // a PKCS#11 module's path or registered name; absent: all
  bool login = false;
  friend bool operator==(const Keys&, const Keys&) = default;
};

struct Passphrase {
  std::optional<std::string> key;  // absent: signing_key of the config
  bool no_passphrase = false;      // remove the passphrase rather than set a new one
  friend bool operator==(const Passphrase&, const Passphrase&) = default;
};

struct Check {
  bool verify = false;
  std::vector<std::string> public_keys;  // only with `verify`
  std::optional<unsigned> jobs;          // absent: the number of online processors
  bool quiet = false;
  // `files` are the paths a change touched: only the limit files among them are checked, or
  // all of them when the change touches what judges them.
  bool changed = false;
  ReportFormat format = ReportFormat::text;
  std::vector<std::string> files;  // empty (and not `changed`): the limit_files of the config
  friend bool operator==(const Check&, const Check&) = default;
};

using Commands = std::variant<Sign, Template, Verify, Keygen, Pubkey, Passphrase, Keys, Check>;

using core::ConfigPath;

// Validate, sign and save a limit file, or several in place; generate, validate and save a new
// one (commands/sign.cpp). `secrets` may unlock the signing key.
Outcome<void> run_sign(const ConfigPath& config_file, const Sign& sign, core::KeySecrets& secrets);
Outcome<void> run_template(const ConfigPath& config_file, const Template& templ,
                           core::KeySecrets& secrets);

// Check the signatures of signed files (commands/verify.cpp).
Outcome<void> run_verify(const ConfigPath& config_file, const Verify& verify);

// Make a key pair; print the public key of a key; change the passphrase of a key; list the keys
// in tokens and the SSH agent (commands/keys.cpp). `secrets` may give passphrases or unlock a
// token.
Outcome<void> run_keygen(const ConfigPath& config_file, const Keygen& keygen,
                         core::KeySecrets& secrets);
Outcome<void> run_pubkey(const ConfigPath& config_file, const Pubkey& pubkey,
                         core::KeySecrets& secrets);
Outcome<void> run_passphrase(const ConfigPath& config_file, const Passphrase& passphrase,
                             core::KeySecrets& secrets);
Outcome<void> run_keys(const Keys& keys, core::KeySecrets& secrets);

// Validate (and verify) many files without asking (commands/check.cpp).
Outcome<void> run_check(const ConfigPath& config_file, const Check& check);

}  // namespace kestrov
