// The client side of the SSH agent protocol, as far as signing needs it: every message is a
// 32-bit big-endian length and that many bytes, the first of which is the message type;
// strings inside are a 32-bit length and their bytes. Two requests are used:
//   REQUEST_IDENTITIES (11) -> IDENTITIES_ANSWER (12): uint32 count, count x (string key blob,
//                                                      string comment)
//   SIGN_REQUEST (13): string key blob, string data, uint32 flags -> SIGN_RESPONSE (14): string
//                      signature, itself string algorithm, string signature bytes
// and any request may be answered with a failure.
#include "crypto/ssh_agent_key.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "crypto/base64.hpp"
#include "crypto/digest.hpp"
#include "os/unix_socket.hpp"

namespace kestrov::crypto {
namespace {

using Failed = std::unexpected<SshAgentError>;

constexpr unsigned char SSH_AGENT_FAILURE = 5;
constexpr unsigned char SSH2_AGENT_FAILURE = 30;
constexpr unsigned char SSH_COM_AGENT2_FAILURE = 102;
constexpr unsigned char SSH2_AGENTC_REQUEST_IDENTITIES = 11;
constexpr unsigned char SSH2_AGENT_IDENTITIES_ANSWER = 12;
constexpr unsigned char SSH2_AGENTC_SIGN_REQUEST = 13;
constexpr unsigned char SSH2_AGENT_SIGN_RESPONSE = 14;
constexpr std::uint32_t SSH_AGENT_RSA_SHA2_256 = 2;

constexpr std::string_view RSA_KEY_TYPE = "ssh-rsa";
constexpr std::string_view RSA_SHA256_ALGORITHM = "rsa-sha2-256";
constexpr std::string_view FINGERPRINT_PREFIX = "SHA256:";
// Unpadded Base64 of a SHA-256 digest.
constexpr std::size_t FINGERPRINT_BASE64_LENGTH = 43;

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void put_string(std::string& out, ByteView bytes) {
  put_u32(out, static_cast<std::uint32_t>(bytes.size()));
  out.append(text_of(bytes));
}

// Takes the fields of a message apart, front to back; a read past the end gives nullopt.
class Reader {
 public:
  explicit Reader(ByteView bytes) : rest_(bytes) {}

  std::optional<std::uint32_t> u32() {
    if (rest_.size() < 4) return std::nullopt;
    const std::uint32_t value = (std::uint32_t{rest_[0]} << 24) | (std::uint32_t{rest_[1]} << 16) |
                                (std::uint32_t{rest_[2]} << 8) | std::uint32_t{rest_[3]};
    rest_ = rest_.subspan(4);
    return value;
  }

  std::optional<ByteView> string() {
    const auto length = u32();
    if (!length || *length > rest_.size()) return std::nullopt;
    const ByteView value = rest_.first(*length);
    rest_ = rest_.subspan(*length);
    return value;
  }

  bool at_end() const { return rest_.empty(); }

 private:
  ByteView rest_;
};

// The magnitude of a non-negative SSH mpint, without leading zero bytes; nullopt for a negative
// one.
std::optional<ByteView> mpint_magnitude(ByteView mpint) {
  if (!mpint.empty() && (mpint[0] & 0x80) != 0) return std::nullopt;
  while (!mpint.empty() && mpint[0] == 0) mpint = mpint.subspan(1);
  return mpint;
}

// The RSA key in an "ssh-rsa" blob (string type, mpint e, mpint n), under the tool's checks.
std::expected<RsaPublicKey, PublicKeyRefusal> rsa_key_of(ByteView blob, std::string_view key_type) {
  if (key_type != RSA_KEY_TYPE) return std::unexpected(refusal::NotRsa{std::string(key_type)});
  Reader reader(blob);
  (void)reader.string();
  const auto e = reader.string();
  const auto n = reader.string();
  if (!e || !n || !reader.at_end()) return std::unexpected(refusal::NotAKey{});
  const auto e_magnitude = mpint_magnitude(*e);
  const auto n_magnitude = mpint_magnitude(*n);
  if (!e_magnitude || !n_magnitude) return std::unexpected(refusal::NotAKey{});
  return RsaPublicKey::from_numbers(*n_magnitude, *e_magnitude);
}

// Fills `buffer` from the agent; the connection lost (with no error when the agent closed it)
// when it cannot.
std::optional<SshAgentError> read_all(int fd, std::span<unsigned char> buffer) {
  const auto read = os::read_full(fd, buffer);
  if (!read) return ssh_agent_error::ConnectionLost{read.error()};
  if (*read < buffer.size()) return ssh_agent_error::ConnectionLost{std::nullopt};
  return std::nullopt;
}

// Sends one request on `fd` and reads its answer (type byte first).
std::expected<std::string, SshAgentError> exchange(int fd, std::string_view body) {
  std::string request;
  request.reserve(4 + body.size());
  put_u32(request, static_cast<std::uint32_t>(body.size()));
  request.append(body);
  if (auto sent = os::send_all(fd, request); !sent) {
    return Failed(ssh_agent_error::ConnectionLost{sent.error()});
  }
  std::array<unsigned char, 4> header{};
  if (auto lost = read_all(fd, header)) return Failed(*lost);
  const std::uint32_t length = *Reader(header).u32();
  if (length == 0) return Failed(ssh_agent_error::Malformed{"empty answer"});
  if (length > SSH_AGENT_MAX_MESSAGE)
    return Failed(ssh_agent_error::Malformed{"answer larger than 256 KiB"});
  std::string answer(length, '\0');
  if (auto lost = read_all(fd, {reinterpret_cast<unsigned char*>(answer.data()), answer.size()}))
    return Failed(*lost);
  return answer;
}

bool is_failure(unsigned char type) {
  return type == SSH_AGENT_FAILURE || type == SSH2_AGENT_FAILURE || type == SSH_COM_AGENT2_FAILURE;
}

std::expected<os::Fd, SshAgentError> connect(const std::string& socket_path) {
  auto fd = os::connect_unix_socket(socket_path);
  if (!fd) return Failed(ssh_agent_error::ConnectFailed{socket_path, fd.error()});
  return std::move(*fd);
}

std::expected<std::vector<SshAgentIdentity>, SshAgentError> request_identities(int fd) {
  const char request[] = {static_cast<char>(SSH2_AGENTC_REQUEST_IDENTITIES)};
  auto answer = exchange(fd, {request, sizeof request});
  if (!answer) return Failed(answer.error());
  const ByteView bytes = bytes_of(*answer);
  if (is_failure(bytes[0])) return Failed(ssh_agent_error::Malformed{"identities refused"});
  if (bytes[0] != SSH2_AGENT_IDENTITIES_ANSWER) {
    return Failed(ssh_agent_error::Malformed{"unexpected answer to the identities request"});
  }
  Reader reader(bytes.subspan(1));
  const auto count = reader.u32();
  if (!count) return Failed(ssh_agent_error::Malformed{"identities answer truncated"});
  std::vector<SshAgentIdentity> identities;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto blob = reader.string();
    const auto comment = reader.string();
    if (!blob || !comment) return Failed(ssh_agent_error::Malformed{"identities answer truncated"});
    const auto key_type = Reader(*blob).string();
    if (!key_type) return Failed(ssh_agent_error::Malformed{"key without a type"});
    SshAgentIdentity identity{std::string(text_of(*key_type)), openssh_fingerprint(*blob),
                              std::string(text_of(*comment)), std::string(text_of(*blob)),
                              std::unexpected(refusal::NotAKey{})};
    identity.rsa = rsa_key_of(*blob, identity.key_type);
    identities.push_back(std::move(identity));
  }
  if (!reader.at_end()) return Failed(ssh_agent_error::Malformed{"bytes after the identities"});
  return identities;
}

}  // namespace

std::expected<std::string, SshAgentError> ssh_agent_socket_from_environment() {
  const char* path = std::getenv("SSH_AUTH_SOCK");
  if (path == nullptr || *path == '\0') return Failed(ssh_agent_error::NoSocket{});
  return std::string(path);
}

std::string openssh_fingerprint(ByteView key_blob) {
  std::string encoded = base64_encode(sha256(key_blob));
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  return std::string(FINGERPRINT_PREFIX) + encoded;
}

std::expected<std::string, SshAgentError> parse_ssh_agent_reference(std::string_view value) {
  const auto bad = [&] { return Failed(ssh_agent_error::BadReference{std::string(value)}); };
  if (!value.starts_with(SSH_AGENT_KEY_PREFIX)) return bad();
  std::string_view fingerprint = value.substr(SSH_AGENT_KEY_PREFIX.size());
  if (!fingerprint.starts_with(FINGERPRINT_PREFIX)) return bad();
  std::string_view encoded = fingerprint.substr(FINGERPRINT_PREFIX.size());
  // ssh-add prints it unpadded; the padded form names the same digest.
  if (encoded.size() == FINGERPRINT_BASE64_LENGTH + 1 && encoded.back() == '=')
    encoded.remove_suffix(1);
  if (encoded.size() != FINGERPRINT_BASE64_LENGTH) return bad();
  const auto digest = base64_decode(std::string(encoded) + "=");
  if (!digest || digest->size() != SHA256_LENGTH) return bad();
  return std::string(FINGERPRINT_PREFIX) + std::string(encoded);
}

std::expected<std::vector<SshAgentIdentity>, SshAgentError> list_ssh_agent_keys(
    const std::string& socket_path) {
  auto fd = connect(socket_path);
  if (!fd) return Failed(fd.error());
  return request_identities(fd->get());
}

std::expected<SshAgentKey, SshAgentError> SshAgentKey::find(const std::string& socket_path,
                                                            const std::string& fingerprint) {
  auto fd = connect(socket_path);
  if (!fd) return Failed(fd.error());
  auto identities = request_identities(fd->get());
  if (!identities) return Failed(identities.error());
  const auto match = std::ranges::find(*identities, fingerprint, &SshAgentIdentity::fingerprint);
  if (match == identities->end()) {
    ssh_agent_error::NoMatchingKey error{fingerprint, {}};
    for (const auto& identity : *identities) {
      error.offered.push_back({identity.key_type, identity.fingerprint, identity.comment});
    }
    return Failed(std::move(error));
  }
  if (!match->rsa) return Failed(ssh_agent_error::KeyRefused{fingerprint, match->rsa.error()});
  return SshAgentKey(std::move(*fd), std::move(*match));
}

std::expected<std::string, SshAgentError> SshAgentKey::sign_sha256(ByteView message) {
  std::string request;
  request.reserve(1 + 4 + identity_.blob.size() + 4 + message.size() + 4);
  request.push_back(static_cast<char>(SSH2_AGENTC_SIGN_REQUEST));
  put_string(request, bytes_of(identity_.blob));
  put_string(request, message);
  put_u32(request, SSH_AGENT_RSA_SHA2_256);
  auto answer = exchange(connection_.get(), request);
  if (!answer) {
    // OpenSSH's agent drops a connection whose request it will not read, so a lost connection
    // after an oversized request is that limit, not a broken agent.
    if (std::holds_alternative<ssh_agent_error::ConnectionLost>(answer.error()) &&
        request.size() > SSH_AGENT_MAX_MESSAGE) {
      return Failed(
          ssh_agent_error::MessageTooLarge{message.size(), request.size(), SSH_AGENT_MAX_MESSAGE});
    }
    return Failed(answer.error());
  }
  const ByteView bytes = bytes_of(*answer);
  if (is_failure(bytes[0])) return Failed(ssh_agent_error::Refused{});
  if (bytes[0] != SSH2_AGENT_SIGN_RESPONSE) {
    return Failed(ssh_agent_error::Malformed{"unexpected answer to the sign request"});
  }
  Reader outer(bytes.subspan(1));
  const auto signature_blob = outer.string();
  if (!signature_blob || !outer.at_end())
    return Failed(ssh_agent_error::Malformed{"sign response truncated"});
  Reader inner(*signature_blob);
  const auto algorithm = inner.string();
  const auto raw = inner.string();
  if (!algorithm || !raw || !inner.at_end()) {
    return Failed(ssh_agent_error::Malformed{"signature truncated"});
  }
  if (text_of(*algorithm) != RSA_SHA256_ALGORITHM) {
    return Failed(ssh_agent_error::OtherAlgorithm{std::string(text_of(*algorithm))});
  }
  // Some agents drop the leading zero bytes of a signature whose value is small; the signature
  // proper is always as long as the modulus.
  const std::size_t length = public_key().modulus_length();
  if (raw->size() > length) return Failed(ssh_agent_error::BadSignature{});
  std::string signature(length - raw->size(), '\0');
  signature.append(text_of(*raw));
  if (public_key().verify_sha256(message, bytes_of(signature)) != SignatureCheck::valid) {
    return Failed(ssh_agent_error::BadSignature{});
  }
  return signature;
}

}  // namespace kestrov::crypto
