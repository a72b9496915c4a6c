// RSA keys held by an SSH agent (OpenSSH's ssh-agent, or an agent in front of a hardware key):
// finding one by the fingerprint that `ssh-add -l` prints, signing with it, and listing what
// the agent holds. The private key never enters this process; the agent signs.
//
// The agent signs with RSASSA-PKCS1-v1_5 and SHA-256 when asked with the SHA-256 flag, and says
// so by naming its answer "rsa-sha2-256"; the bytes inside are then exactly the signature that a
// key file would give. An agent that ignores the flag answers "ssh-rsa" (SHA-1), which is
// refused, and every signature is checked with the key's public half before it is returned.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "crypto/bytes.hpp"
#include "crypto/rsa_public_key.hpp"
#include "os/files.hpp"
#include "os/system_error.hpp"

namespace kestrov::crypto {

// What a signing key value starts with when it names a key in the agent:
// "ssh-agent:SHA256:<fingerprint>".
inline constexpr std::string_view SSH_AGENT_KEY_PREFIX = "ssh-agent:";

// The largest message OpenSSH's agent reads, and the largest answer taken from any agent, in
// bytes (its length field excluded). A sign request carries the whole text to sign, so a text
// close to this size cannot be signed through OpenSSH's agent.
inline constexpr std::size_t SSH_AGENT_MAX_MESSAGE = std::size_t{256} * 1024;

// Why the agent route failed. Each value carries what its message needs; the words suggested
// beside each are those users are to see.
namespace ssh_agent_error {
// "SSH_AUTH_SOCK is not set"
struct NoSocket {
  friend bool operator==(const NoSocket&, const NoSocket&) = default;
};
// The value after "ssh-agent:" is no "SHA256:" and unpadded Base64 of 32 bytes:
// "'ssh-agent:VALUE' names no key: write ssh-agent:SHA256:... as ssh-add -l prints it"
struct BadReference {
  std::string reference;  // the whole value, as given
  friend bool operator==(const BadReference&, const BadReference&) = default;
};
// "cannot reach the SSH agent at PATH: <system error text>"
struct ConnectFailed {
  std::string socket_path;
  os::Errno error;
  friend bool operator==(const ConnectFailed&, const ConnectFailed&) = default;
};
// Writing the request or reading the answer failed, or (no error) the agent closed the
// connection: "the SSH agent closed the connection" / "talking to the SSH agent failed: <text>"
struct ConnectionLost {
  std::optional<os::Errno> error;
  friend bool operator==(const ConnectionLost&, const ConnectionLost&) = default;
};
// The sign request was larger than OpenSSH's agent reads, and the agent dropped it:
// "the text to sign is N bytes; an SSH agent takes at most 256 KiB in one request (use a key
// file or a pkcs11: key for larger files)"
struct MessageTooLarge {
  std::size_t text_size;     // bytes of the text to sign
  std::size_t request_size;  // bytes of the request that carried it
  std::size_t limit;         // SSH_AGENT_MAX_MESSAGE
  friend bool operator==(const MessageTooLarge&, const MessageTooLarge&) = default;
};
// An answer that does not follow the agent protocol (wrong type, truncated, trailing bytes,
// larger than SSH_AGENT_MAX_MESSAGE): "the SSH agent's answer is malformed (WHAT)".
struct Malformed {
  std::string what;  // a short fixed phrase such as "identities answer truncated"
  friend bool operator==(const Malformed&, const Malformed&) = default;
};
// A key the agent offers, as listed in NoMatchingKey.
struct OfferedKey {
  std::string key_type;     // "ssh-rsa", "ssh-ed25519", ...
  std::string fingerprint;  // "SHA256:..."
  std::string comment;      // as the agent gives it: outside text, to be escaped for display
  friend bool operator==(const OfferedKey&, const OfferedKey&) = default;
};
// "no key in the agent matches SHA256:... (ssh-add -l lists them)", then one line per key
// offered, empty when the agent holds none.
struct NoMatchingKey {
  std::string fingerprint;
  std::vector<OfferedKey> offered;
  friend bool operator==(const NoMatchingKey&, const NoMatchingKey&) = default;
};
// The key with that fingerprint is no RSA key the tool signs with: another type
// (refusal::NotRsa with the SSH key type, e.g. "ssh-ed25519"), a size outside 2048-4096 bits,
// or a malformed blob: "the agent's key SHA256:... is <describe(refusal)>"
struct KeyRefused {
  std::string fingerprint;
  PublicKeyRefusal refusal;
  friend bool operator==(const KeyRefused&, const KeyRefused&) = default;
};
// SSH_AGENT_FAILURE to the sign request (a locked agent, a confirmation declined, a key that
// needs a touch that never came): "the agent refused to sign"
struct Refused {
  friend bool operator==(const Refused&, const Refused&) = default;
};
// "the agent answered with another signature algorithm (ALGORITHM, not rsa-sha2-256)"
struct OtherAlgorithm {
  std::string algorithm;
  friend bool operator==(const OtherAlgorithm&, const OtherAlgorithm&) = default;
};
// "the agent's signature does not verify with the key's public half"
struct BadSignature {
  friend bool operator==(const BadSignature&, const BadSignature&) = default;
};
}  // namespace ssh_agent_error

using SshAgentError = std::variant<
    ssh_agent_error::NoSocket, ssh_agent_error::BadReference, ssh_agent_error::ConnectFailed,
    ssh_agent_error::ConnectionLost, ssh_agent_error::MessageTooLarge, ssh_agent_error::Malformed,
    ssh_agent_error::NoMatchingKey, ssh_agent_error::KeyRefused, ssh_agent_error::Refused,
    ssh_agent_error::OtherAlgorithm, ssh_agent_error::BadSignature>;

// The agent socket that SSH_AUTH_SOCK names; NoSocket when it is unset or empty.
std::expected<std::string, SshAgentError> ssh_agent_socket_from_environment();

// The OpenSSH fingerprint of a public key blob: "SHA256:" and the unpadded standard Base64 of
// the blob's SHA-256, as `ssh-add -l` and `ssh-keygen -lf` print it.
std::string openssh_fingerprint(ByteView key_blob);

// The fingerprint named by a signing key value "ssh-agent:SHA256:<43 Base64 characters>"
// (returned as "SHA256:..."); BadReference for anything else after the prefix.
std::expected<std::string, SshAgentError> parse_ssh_agent_reference(std::string_view value);

// One key the agent holds.
struct SshAgentIdentity {
  std::string key_type;     // the blob's first string: "ssh-rsa", "ssh-ed25519", ...
  std::string fingerprint;  // openssh_fingerprint(blob)
  std::string comment;      // as the agent gives it
  std::string blob;         // the public key in SSH wire form
  // The RSA key the tool can sign with, or why not: NotRsa naming key_type for another type,
  // RsaSizeOutOfRange, or NotAKey for a malformed ssh-rsa blob.
  std::expected<RsaPublicKey, PublicKeyRefusal> rsa;
};

// Every key the agent at `socket_path` holds, in the agent's order, whatever its type, so that
// a listing can show the RSA keys and say why others are not offered.
std::expected<std::vector<SshAgentIdentity>, SshAgentError> list_ssh_agent_keys(
    const std::string& socket_path);

// An RSA key in an agent, with the connection to that agent kept open for signing. Move-only.
class SshAgentKey {
 public:
  // Connects to `socket_path` and finds the key whose fingerprint is `fingerprint`
  // ("SHA256:...", as parse_ssh_agent_reference returns it). NoMatchingKey lists what the agent
  // offers; KeyRefused when that key is not an RSA key of 2048 to 4096 bits.
  static std::expected<SshAgentKey, SshAgentError> find(const std::string& socket_path,
                                                        const std::string& fingerprint);

  const RsaPublicKey& public_key() const { return identity_.rsa.value(); }
  const std::string& fingerprint() const { return identity_.fingerprint; }
  const std::string& comment() const { return identity_.comment; }

  // Has the agent sign `message` with RSASSA-PKCS1-v1_5 and SHA-256 and returns the signature
  // (public_key().modulus_length() bytes), checked with the public key. Refused, OtherAlgorithm,
  // BadSignature, MessageTooLarge when a request over SSH_AGENT_MAX_MESSAGE was dropped, and
  // ConnectionLost or Malformed otherwise.
  std::expected<std::string, SshAgentError> sign_sha256(ByteView message);

 private:
  SshAgentKey(os::Fd connection, SshAgentIdentity identity)
      : connection_(std::move(connection)), identity_(std::move(identity)) {}

  os::Fd connection_;
  SshAgentIdentity identity_;
};

}  // namespace kestrov::crypto
