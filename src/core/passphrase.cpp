/*
 * Finds a passphrase by trying its sources in a fixed order: a value already held in the secrets,
 * then a file, then a question put through Questions. Both lookups describe their sources in a
 * Sources, call unattended() first, and build a secret_question() when it returns nullopt. A
 * source that was set but fails ends the lookup with its error; the next source is not tried in
 * its place. An empty passphrase is refused by new_passphrase() but handed on by key_passphrase().
 */
#include "core/passphrase.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "core/crypto_words.hpp"
#include "text/display.hpp"

namespace kestrov::core {
namespace {

// Where one passphrase comes from when no one is asked.
struct Sources {
  // The optionals are held by reference, so a Sources must not outlive the KeySecrets it was built
  // from; both users keep it in a local variable.
  const std::optional<crypto::SecretBytes>& value;
  std::string_view value_variable;
  const std::optional<std::string>& file;
  std::string_view file_variable;
};

crypto::SecretBytes copy_of(const crypto::SecretBytes& secret) {
  crypto::SecretBytes copy(secret.size());
  std::copy_n(secret.data(), secret.size(), copy.data());
  return copy;
}

// The passphrase from the variable, else from the file; nullopt when neither was set.
std::optional<Result<crypto::SecretBytes>> unattended(const Sources& sources) {
  // An optional that holds an empty value still counts as set, so the file is not opened then. The
  // value is copied, which leaves the secrets whole for a later call.
  if (sources.value) return Result<crypto::SecretBytes>(copy_of(*sources.value));
  if (sources.file) return read_passphrase_file(*sources.file, sources.file_variable);
  return std::nullopt;
}

// Turns a plain error message into a Stop, so that a failed passphrase file ends the run through
// the same type as a refused question.
Outcome<crypto::SecretBytes> lifted(Result<crypto::SecretBytes> result) {
  if (!result) return std::unexpected(Stop{std::move(result.error())});
  return std::move(*result);
}

Question<SecretInput> secret_question(std::string text, std::string refusal) {
  // The empty refusal text makes Questions::ask() print nothing of its own before it returns the
  // stop, which carries the whole message.
  return {.prompt = {.text = std::move(text)},
          .safe_answer = std::nullopt,
          .refusal = {.text = "", .stop = error_message(std::move(refusal))},
          .unshown_text = ""};
}

}  // namespace

Result<crypto::SecretBytes> read_passphrase_file(const std::string& path,
                                                 std::string_view variable) {
  auto bytes = crypto::read_owner_only_file(path, MAX_PASSPHRASE_FILE_SIZE);
  if (!bytes) {
    return std::unexpected(error_message("Failed to read passphrase file " +
                                         text::display_line(path) + " (" + std::string(variable) +
                                         "): " + describe(bytes.error())));
  }
  const auto view = bytes->view();
  // Without a line feed, find() gives the end and the whole content is the passphrase. For
  // "abc\r\nxyz" the length is 4 here and 3 once the carriage return is dropped.
  std::size_t length = static_cast<std::size_t>(std::ranges::find(view, '\n') - view.begin());
  // The length test comes first because an empty first line would make length - 1 wrap around. One
  // carriage return is dropped at most; spaces stay part of the passphrase.
  if (length > 0 && view[length - 1] == '\r') --length;
  bytes->truncate(length);
  return std::move(*bytes);
}

Outcome<crypto::SecretBytes> key_passphrase(const std::string& key_path, const KeySecrets& secrets,
                                            const Questions& questions) {
  const Sources sources{secrets.passphrase, PASSPHRASE_VARIABLE, secrets.passphrase_file,
                        PASSPHRASE_FILE_VARIABLE};
  // The condition tests the outer optional only: a passphrase file that could not be read also
  // counts as given, and its error is returned instead of a prompt.
  if (auto given = unattended(sources)) return lifted(std::move(*given));
  const std::string key = text::display_line(key_path);
  return questions.ask(secret_question(
      "Enter passphrase for " + key + ": ",
      key + " is encrypted and there is no terminal to ask for its passphrase: set " +
          std::string(PASSPHRASE_VARIABLE) + " or " + std::string(PASSPHRASE_FILE_VARIABLE)));
}

Outcome<crypto::SecretBytes> new_passphrase(const std::string& key_path, NewPassphraseFor use,
                                            const KeySecrets& secrets, const Questions& questions) {
  const bool new_key = use == NewPassphraseFor::new_key;
  // A changed key looks at the new-passphrase pair alone, so the passphrase that opens the key now
  // is not taken for its new one. The variable names travel with the values and reappear in the
  // refusal below.
  const Sources sources = new_key
                              ? Sources{secrets.passphrase, PASSPHRASE_VARIABLE,
                                        secrets.passphrase_file, PASSPHRASE_FILE_VARIABLE}
                              : Sources{secrets.new_passphrase, NEW_PASSPHRASE_VARIABLE,
                                        secrets.new_passphrase_file, NEW_PASSPHRASE_FILE_VARIABLE};
  const std::string key = text::display_line(key_path);
  const std::string without = new_key ? "pass --no-passphrase for a key without one"
                                      : "pass --no-passphrase to remove the passphrase";
  const auto empty_refused = [&] {
    return std::unexpected(Stop{error_message("An empty passphrase protects nothing; " + without)});
  };

  if (auto given = unattended(sources)) {
    auto passphrase = lifted(std::move(*given));
    // The outcome may be an error, so it is tested before empty() is called; an error passes
    // through the return below. A passphrase from here is not asked for a second time.
    if (passphrase && passphrase->empty()) return empty_refused();
    return passphrase;
  }
  const std::string variables =
      std::string(sources.value_variable) + " or " + std::string(sources.file_variable);
  auto first = questions.ask(secret_question(
      new_key ? "Enter passphrase for the new key " + key + ": "
              : "Enter the new passphrase for " + key + ": ",
      (new_key ? "No passphrase for the new key " + key : "No new passphrase for " + key) +
          ": set " + variables + ", or " + without));
  if (!first) return first;
  // Tested before the second question, so that no one repeats an answer that is refused anyway.
  if (first->empty()) return empty_refused();
  auto again = questions.ask(
      secret_question("Enter the same passphrase again: ", "No terminal to ask again"));
  if (!again) return again;
  // Lengths and bytes must both agree: "abc" and "abcd" do not match. A mismatch ends the call
  // rather than starting the two questions over.
  if (!std::ranges::equal(first->view(), again->view())) {
    return std::unexpected(
        Stop{error_message(new_key ? "The passphrases do not match; no key was made"
                                   : "The passphrases do not match; the key is unchanged")});
  }
  return first;
}

}  // namespace kestrov::core
