/*
 * Reaches a signing key held by an SSH agent: the reference is parsed into a fingerprint, the
 * agent's socket is taken from the environment, and the agent is searched for that fingerprint.
 * The first step that fails ends the call, its error put under a prefix that tells opening a key
 * from signing with it.
 */
#include "core/agent_key.hpp"

#include <utility>

#include "constants.hpp"
#include "core/hardware_key_words.hpp"
#include "core/log.hpp"
#include "core/signing_key.hpp"
#include "text/display.hpp"

namespace kestrov::core {
namespace {

Message failure(std::string_view prefix, const crypto::SshAgentError& error) {
  return error_message(std::string(prefix) + describe(error));
}

}  // namespace

Result<AgentKey> AgentKey::open(std::string_view reference) {
  const auto fingerprint = crypto::parse_ssh_agent_reference(reference);
  if (!fingerprint) return std::unexpected(failure(USE_KEY_PREFIX, fingerprint.error()));
  const auto socket = crypto::ssh_agent_socket_from_environment();
  if (!socket) return std::unexpected(failure(USE_KEY_PREFIX, socket.error()));
  auto key = crypto::SshAgentKey::find(*socket, *fingerprint);
  if (!key) return std::unexpected(failure(USE_KEY_PREFIX, key.error()));
  // The comment and the socket path come from outside the program, so both pass through
  // display_line before they are logged.
  log_debug(TARGET_UTILS, "Found " + *fingerprint + " (" + text::display_line(key->comment()) +
                              ") in the agent at " + text::display_line(*socket));
  return AgentKey(std::move(*key));
}

Result<std::string> AgentKey::sign(std::string_view message) {
  auto signature = key_.sign_sha256(crypto::bytes_of(message));
  if (!signature) return std::unexpected(failure(SIGN_PREFIX, signature.error()));
  return std::move(*signature);
}

Result<crypto::RsaPublicKey> agent_public_key(std::string_view reference) {
  auto key = AgentKey::open(reference);
  if (!key) return std::unexpected(key.error());
  // Copied into the result, since the reference points into `key`, which ends with this call.
  return key->public_key();
}

}  // namespace kestrov::core
