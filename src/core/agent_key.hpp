// Signing keys held by an SSH agent, as a signing_key "ssh-agent:SHA256:<fingerprint>" names
// them (the fingerprint as `ssh-add -l` prints it): the agent at SSH_AUTH_SOCK signs, and every
// signature it gives is checked with the key's public half before it is used.
#pragma once

#include <string>
#include <string_view>

#include "core/message.hpp"
#include "crypto/rsa_public_key.hpp"
#include "crypto/ssh_agent_key.hpp"

namespace kestrov::core {

class AgentKey {
 public:
  // Finds the key `reference` names in the agent at SSH_AUTH_SOCK. Fails with "Failed to use
  // signing key: " and why: "SSH_AUTH_SOCK is not set", a reference that names no key, an agent
  // that cannot be reached, "no key in the agent matches SHA256:... (ssh-add -l lists them)"
  // with the keys it holds, a key that is no RSA key of 2048 to 4096 bits.
  static Result<AgentKey> open(std::string_view reference);

  const crypto::RsaPublicKey& public_key() const { return key_.public_key(); }

  // The agent's RSASSA-PKCS1-v1_5 SHA-256 signature of `message`, checked with the public key.
  // Fails with "Failed to sign content: " and why: "the agent refused to sign", "the agent
  // answered with another signature algorithm (...)", a text larger than an agent takes, ...
  Result<std::string> sign(std::string_view message);

 private:
  explicit AgentKey(crypto::SshAgentKey key) : key_(std::move(key)) {}
  crypto::SshAgentKey key_;
};

// The public half of the key `reference` names, as the agent gives it. Fails as AgentKey::open.
Result<crypto::RsaPublicKey> agent_public_key(std::string_view reference);

}  // namespace kestrov::core
