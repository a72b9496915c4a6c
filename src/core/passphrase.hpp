// Where the passphrases of key files come from: the environment the run was started with, a file
// that the environment names, or the user at the terminal, in that order; never the command line,
// where every user of the machine could read them. A passphrase is held in wiped memory only.
#pragma once

#include <string>

#include "core/key_secrets.hpp"
#include "core/message.hpp"
#include "core/questions.hpp"
#include "crypto/secret_bytes.hpp"

namespace kestrov::core {

// The most bytes a passphrase file may hold: far more than any passphrase is long.
inline constexpr std::size_t MAX_PASSPHRASE_FILE_SIZE = 4096;

// The passphrase that unlocks the key file at `key_path` (the path as the user named it):
// KESTROV_PASSPHRASE when it was set, else the passphrase file that KESTROV_PASSPHRASE_FILE
// names, else "Enter passphrase for KEY: " asked on the terminal without echo. Without a
// terminal, and under --no-input, it stops with "KEY is encrypted and there is no terminal to ask
// for its passphrase: set KESTROV_PASSPHRASE or KESTROV_PASSPHRASE_FILE"; Ctrl-C at the prompt
// ends the run with status 130. May be empty.
Outcome<crypto::SecretBytes> key_passphrase(const std::string& key_path, const KeySecrets& secrets,
                                            const Questions& questions);

// What a new passphrase is for, which decides where it comes from and what a refusal suggests.
enum class NewPassphraseFor {
  // A key that keygen makes: KESTROV_PASSPHRASE, KESTROV_PASSPHRASE_FILE, or the terminal.
  new_key,
  // A key whose passphrase is changed or added: KESTROV_NEW_PASSPHRASE,
  // KESTROV_NEW_PASSPHRASE_FILE, or the terminal (the old one comes as for key_passphrase).
  changed_key,
};

// A new passphrase for the key file at `key_path`: from the variable, else the file, of `use`,
// else asked on the terminal twice without echo ("Enter passphrase for the new key KEY: " or
// "Enter the new passphrase for KEY: ", then "Enter the same passphrase again: "), the two
// answers having to match. An empty passphrase, from wherever, is refused with words that name
// --no-passphrase. Without a source and a terminal it stops with words that name the variables
// and --no-passphrase.
Outcome<crypto::SecretBytes> new_passphrase(const std::string& key_path, NewPassphraseFor use,
                                            const KeySecrets& secrets, const Questions& questions);

// The passphrase in the file at `path`, which the variable `variable` named: its first line
// without the line end (LF or CR LF). The file must be a regular file that neither group nor
// others may read or change; fails with "Failed to read passphrase file PATH (VARIABLE): " and
// why.
Result<crypto::SecretBytes> read_passphrase_file(const std::string& path,
                                                 std::string_view variable);

}  // namespace kestrov::core
