/*
 * Supplies token PINs through a callback whose search is done by find(). The callback can return
 * only a PIN or nothing, so the reason for a failure is kept in stop_ and collected afterwards
 * with take_stop(). While stop_ is set, further requests get nothing and no source is tried. A PIN
 * that was found stays in pin_, and the callback hands out copies of it.
 */
#include "core/pin_supply.hpp"

#include <algorithm>
#include <utility>

#include "core/hardware_key_words.hpp"
#include "crypto/pin_source.hpp"
#include "text/display.hpp"

namespace kestrov::core {
namespace {

crypto::SecretBytes secret_copy(crypto::ByteView bytes) {
  crypto::SecretBytes copy(bytes.size());
  std::copy(bytes.begin(), bytes.end(), copy.data());
  return copy;
}

Question<SecretInput> pin_question(std::string_view token_label) {
  return {.prompt = {.text = "Enter PIN for token '" + text::display_line(token_label) + "': "},
          .safe_answer = std::nullopt,
          .refusal = {.text = "", .stop = Stop{error_message(no_pin_words(token_label))}},
          .unshown_text = ""};
}

// What the user should know before a PIN is tried: the token's own count of the tries left.
std::string tries_note(const crypto::PinRequest& request) {
  const std::string token = "token '" + text::display_line(request.token_label) + "'";
  // The last try is tested first, so its stronger warning wins when both flags are set.
  if (request.final_try) return "Warning: one more wrong PIN locks " + token + "\n";
  if (request.count_low) return "Warning: " + token + " has only a few PIN tries left\n";
  return "";
}

}  // namespace

crypto::PinCallback PinSupply::callback() {
  return [this](const crypto::PinRequest& request) -> std::optional<crypto::SecretBytes> {
    if (stop_) return std::nullopt;
    // With Reuse::never each request searches again and overwrites the PIN kept from the one
    // before.
    if (!pin_ || reuse_ == Reuse::never) {
      auto pin = find(request);
      if (!pin) {
        stop_ = std::move(pin.error());
        return std::nullopt;
      }
      pin_ = std::move(*pin);
    }
    return secret_copy(pin_->view());
  };
}

// Taking the reason also clears it, so a request made after this would search again.
std::optional<Stop> PinSupply::take_stop() { return std::exchange(stop_, std::nullopt); }

Outcome<crypto::SecretBytes> PinSupply::find(const crypto::PinRequest& request) const {
  if (const std::string note = tries_note(request); !note.empty()) unlock_.questions.note(note);
  if (request.pin_value) return secret_copy(*request.pin_value);
  if (request.pin_source) {
    // A PIN file that fails ends the search; the PIN from the environment and the prompt do not
    // stand in for it.
    auto pin = crypto::read_pin_source(*request.pin_source);
    if (!pin) {
      return std::unexpected(
          Stop{error_message(std::string(USE_KEY_PREFIX) + describe(pin.error()))});
    }
    return std::move(*pin);
  }
  if (unlock_.secrets.pin) return secret_copy(unlock_.secrets.pin->view());
  return unlock_.questions.ask(pin_question(request.token_label));
}

}  // namespace kestrov::core
