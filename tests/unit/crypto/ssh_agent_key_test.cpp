/*
 * Tests signing through an ssh-agent, first with real agent processes and then with a scripted
 * server that plays back prepared answers. The usual path is to parse a reference into a
 * fingerprint, look the key up over the agent's socket, and sign over the connection that the
 * lookup opened. Real agents cover listing, missing keys, declined requests and texts that are too
 * large. The scripted one covers malformed or unsuitable answers, which must come back as specific
 * errors. Parsing of references is tested by itself and needs no agent.
 */
#include "crypto/ssh_agent_key.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "child_fixtures.hpp"
#include "crypto/base64.hpp"
#include "crypto/rsa_key.hpp"
#include "os/unix_socket.hpp"
#include "scratch_dir.hpp"
#include "ssh_agent_process.hpp"
#include "test_keys.hpp"

namespace kestrov::crypto {
namespace {

using testing_keys::test_key;
using testing_support::ScopedEnv;
using testing_support::ScratchDir;
using testing_support::SshAgentProcess;

class SshAgentKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp() keeps the test body from running, so the tests below may start an agent
    // without checking again.
    if (!testing_support::ssh_agent_installed()) GTEST_SKIP() << "openssh-client is not installed";
  }
};

// An ed25519 key made by ssh-keygen, for an agent that holds a key of another type.
std::filesystem::path ed25519_key() {
  // A static local, so ssh-keygen runs on the first call and later calls get the same path.
  static const auto path = [] {
    const auto made = testing_keys::scratch().unique("ed25519");
    testing_keys::shell("ssh-keygen -q -t ed25519 -N '' -f " + testing_keys::quoted(made));
    return made;
  }();
  return path;
}

TEST_F(SshAgentKeyTest, SignsWithTheKeyThatSshAddLists) {
  SshAgentProcess agent;
  const auto& key = test_key(2048);
  agent.add(key);
  const std::string fingerprint = agent.first_fingerprint();
  ASSERT_FALSE(fingerprint.empty());

  const auto reference = parse_ssh_agent_reference("ssh-agent:" + fingerprint);
  ASSERT_TRUE(reference.has_value());
  auto found = SshAgentKey::find(agent.socket(), *reference);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->fingerprint(), fingerprint);
  EXPECT_EQ(found->public_key().spki_pem(), testing_keys::read_bytes(key.public_pem));

  // Twice over the one connection, and with a text of the size of a large limit file.
  for (const std::string& message : {std::string("limit: 10\n"), std::string(200 * 1024, 'x')}) {
    const auto signature = found->sign_sha256(bytes_of(message));
    ASSERT_TRUE(signature.has_value()) << signature.error().index();
    EXPECT_EQ(signature->size(), 256u);
    EXPECT_TRUE(testing_keys::openssl_verifies(key, message, base64_encode(bytes_of(*signature))));
    // This signature scheme uses no randomness, so the agent and openssl must produce identical
    // bytes, which says more than that both verify.
    EXPECT_EQ(base64_encode(bytes_of(*signature)), testing_keys::openssl_signature(key, message));
  }
}

TEST_F(SshAgentKeyTest, ListsEveryKeyAndWhyThoseOfOtherTypesAndSizesAreNotOffered) {
  SshAgentProcess agent;
  agent.add(test_key(2048));
  agent.add(test_key(1024));
  // Setting the variable for this one command points ssh-add at the test's agent and not at one
  // from the surrounding session.
  testing_keys::shell("SSH_AUTH_SOCK='" + agent.socket() + "' ssh-add " +
                      testing_keys::quoted(ed25519_key()));

  const auto listed = list_ssh_agent_keys(agent.socket());
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 3u);
  const std::string ssh_add =
      testing_keys::command_output("SSH_AUTH_SOCK='" + agent.socket() + "' ssh-add -l");
  // ssh-add serves as the independent witness: each fingerprint listed here must also appear in
  // its output.
  for (const auto& identity : *listed) {
    EXPECT_NE(ssh_add.find(identity.fingerprint), std::string::npos) << identity.fingerprint;
  }
  // The indexes rely on the agent listing keys in the order they were added: 2048 bits, 1024 bits,
  // ed25519.
  EXPECT_EQ((*listed)[0].key_type, "ssh-rsa");
  ASSERT_TRUE((*listed)[0].rsa.has_value());
  EXPECT_EQ((*listed)[0].rsa->spki_pem(), testing_keys::read_bytes(test_key(2048).public_pem));
  // `rsa` holds either the public key or the reason it was refused, so an unsuitable key stays in
  // the list and does not make the listing fail.
  EXPECT_EQ((*listed)[1].rsa.error(), PublicKeyRefusal(refusal::RsaSizeOutOfRange{1024}));
  EXPECT_EQ((*listed)[2].key_type, "ssh-ed25519");
  EXPECT_EQ((*listed)[2].rsa.error(), PublicKeyRefusal(refusal::NotRsa{"ssh-ed25519"}));

  // Finding such a key says why it is no signing key.
  const auto small = SshAgentKey::find(agent.socket(), (*listed)[1].fingerprint);
  ASSERT_FALSE(small.has_value());
  EXPECT_EQ(small.error(), SshAgentError(ssh_agent_error::KeyRefused{
                               (*listed)[1].fingerprint, refusal::RsaSizeOutOfRange{1024}}));
}

TEST_F(SshAgentKeyTest, AKeyTheAgentLacksIsReportedWithTheKeysItHas) {
  SshAgentProcess agent;
  agent.add(test_key(2048));
  // 43 base64 characters are what a 32-byte digest takes without padding. The fingerprint is thus
  // well formed, and the failure comes from the lookup.
  const std::string absent = "SHA256:" + std::string(43, 'A');
  const auto found = SshAgentKey::find(agent.socket(), absent);
  ASSERT_FALSE(found.has_value());
  const auto* error = std::get_if<ssh_agent_error::NoMatchingKey>(&found.error());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->fingerprint, absent);
  ASSERT_EQ(error->offered.size(), 1u);
  EXPECT_EQ(error->offered[0].fingerprint, agent.first_fingerprint());
  EXPECT_EQ(error->offered[0].key_type, "ssh-rsa");

  // An agent without keys gives the same error with an empty list, not an error of its own.
  SshAgentProcess empty;
  const auto none = SshAgentKey::find(empty.socket(), absent);
  EXPECT_EQ(none.error(), SshAgentError(ssh_agent_error::NoMatchingKey{absent, {}}));
}

TEST_F(SshAgentKeyTest, AnAgentThatRefusesToSignSaysSo) {
  SshAgentProcess agent;
  agent.add(test_key(2048), /*confirm=*/true);  // the agent's confirmation always declines
  auto found = SshAgentKey::find(agent.socket(), agent.first_fingerprint());
  // The lookup still succeeds, since listing keys asks for no confirmation; the refusal comes with
  // the signature.
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->sign_sha256(bytes_of("limit: 1\n")).error(),
            SshAgentError(ssh_agent_error::Refused{}));
}

TEST_F(SshAgentKeyTest, ATextLargerThanTheAgentTakesIsNamedAsSuch) {
  SshAgentProcess agent;
  agent.add(test_key(2048));
  auto found = SshAgentKey::find(agent.socket(), agent.first_fingerprint());
  ASSERT_TRUE(found.has_value());
  // The text alone fills the limit. The request also carries the key, the flags and length fields,
  // so it must come out larger, as the last check expects.
  const std::string message(SSH_AGENT_MAX_MESSAGE, 'x');
  const auto signature = found->sign_sha256(bytes_of(message));
  ASSERT_FALSE(signature.has_value());
  const auto* error = std::get_if<ssh_agent_error::MessageTooLarge>(&signature.error());
  ASSERT_NE(error, nullptr) << signature.error().index();
  EXPECT_EQ(error->text_size, message.size());
  EXPECT_GT(error->request_size, SSH_AGENT_MAX_MESSAGE);
}

TEST_F(SshAgentKeyTest, TheSocketComesFromSshAuthSock) {
  {
    // An unset variable and, in the next block, an empty one are expected to give the same error.
    const ScopedEnv unset("SSH_AUTH_SOCK", std::nullopt);
    EXPECT_EQ(ssh_agent_socket_from_environment().error(),
              SshAgentError(ssh_agent_error::NoSocket{}));
  }
  {
    const ScopedEnv empty("SSH_AUTH_SOCK", "");
    EXPECT_EQ(ssh_agent_socket_from_environment().error(),
              SshAgentError(ssh_agent_error::NoSocket{}));
  }
  // The path is handed back as it stands, without a look at whether a socket exists there. A
  // missing socket shows up on connecting, as the ENOENT below.
  const ScopedEnv set("SSH_AUTH_SOCK", "/run/agent.sock");
  EXPECT_EQ(ssh_agent_socket_from_environment().value(), "/run/agent.sock");

  ScratchDir dir;
  const std::string absent = (dir.path() / "absent.sock").string();
  EXPECT_EQ(list_ssh_agent_keys(absent).error(),
            SshAgentError(ssh_agent_error::ConnectFailed{absent, os::Errno{ENOENT}}));
}

// --- Agents that do not behave: a scripted one on a socket of its own. ---

std::string u32(std::uint32_t value) {
  // Most significant byte first, as the agent protocol writes numbers: 258 becomes 00 00 01 02.
  // The braces build a string of exactly four characters, so zero bytes are kept.
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}
// Puts the length in front of the bytes: "abc" becomes 00 00 00 03 61 62 63.
std::string ssh_string(std::string_view bytes) {
  return u32(static_cast<std::uint32_t>(bytes.size())) + std::string(bytes);
}

// Serves one connection: reads each request whole and answers it with the next of `answers`
// (message bodies, without their length).
class ScriptedAgent {
 public:
  // The socket is bound and listening before the thread starts, so a client may connect as soon as
  // the constructor returns. The thread owns the answers, as they are moved into it.
  explicit ScriptedAgent(std::vector<std::string> answers)
      : path_((dir_.path() / "agent.sock").string()), listener_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts out zeroed and at most one byte less than the field is copied, so the
    // path keeps its terminating zero.
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    // EXPECT, because ASSERT returns from the function and cannot be used in a constructor.
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);
    EXPECT_EQ(::listen(listener_.get(), 1), 0);
    server_ = std::thread([this, answers = std::move(answers)] {
      // A client that never comes must not hang the test: ten seconds, then the agent gives up.
      pollfd waiting{listener_.get(), POLLIN, 0};
      if (::poll(&waiting, 1, 10000) != 1) return;
      const os::Fd connection(::accept(listener_.get(), nullptr, nullptr));
      // Each answer waits for one request. If the client closes early, the read comes up short and
      // the thread ends.
      for (const auto& answer : answers) {
        std::array<unsigned char, 4> header{};
        if (os::read_full(connection.get(), header) != header.size()) return;
        // The header is the length of the body, high byte first; 00 00 00 01 announces one byte.
        // Each byte that is shifted is widened first, as a shift by 24 could overflow an int.
        std::string request((std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                                (std::size_t{header[2]} << 8) | header[3],
                            '\0');
        // The body is not looked at, but it has to be read in full, or the next header would be
        // taken from the middle of this request.
        if (os::read_full(connection.get(), {reinterpret_cast<unsigned char*>(request.data()),
                                             request.size()}) != request.size())
          return;
        (void)os::send_all(connection.get(),
                           u32(static_cast<std::uint32_t>(answer.size())) + answer);
      }
    });
  }
  // The thread uses the listener and must end before the members go; destroying a thread that is
  // still joinable would also end the program. Once connected, the thread waits for requests
  // without a time limit, so a client that stops early must close its connection before this runs.
  ~ScriptedAgent() { server_.join(); }
  const std::string& socket() const { return path_; }

 private:
  // The order matters: members are initialised from top to bottom, and path_ is built from dir_.
  ScratchDir dir_;
  std::string path_;
  os::Fd listener_;
  std::thread server_;
};

// The wire form of the 2048-bit test key, as a real agent gives it.
std::string rsa_blob() {
  // A real agent does the encoding, so that the scripted answers carry a key that the lookup
  // accepts.
  SshAgentProcess agent;
  agent.add(test_key(2048));
  return list_ssh_agent_keys(agent.socket()).value().at(0).blob;
}

std::string identities_answer(const std::string& blob) {
  // The message type, a count of one, then the key and its comment as length-prefixed strings.
  return "\x0c" + u32(1) + ssh_string(blob) + ssh_string("comment");
}

struct MisbehaviourCase {
  const char* name;
  // Sent in reply to the second request; the first is answered with a valid list, so the lookup
  // succeeds.
  std::string sign_answer;  // given a valid RSA signature's bytes
  SshAgentError expected;
};

TEST_F(SshAgentKeyTest, AnswersOtherThanAnRsaSha256SignatureAreRefused) {
  const std::string blob = rsa_blob();
  const std::string message = "limit: 3\n";
  const std::string signature =
      base64_decode(testing_keys::openssl_signature(test_key(2048), message)).value();
  // Made by the right key over another text. Its length and form are correct, so it can be refused
  // only by verifying it against the message.
  const std::string wrong_signature =
      base64_decode(testing_keys::openssl_signature(test_key(2048), "other")).value();
  const auto response = [](std::string_view algorithm, std::string_view bytes) {
    // The outer string wraps two inner ones, the algorithm's name and the signature bytes, all
    // behind the message type.
    return "\x0e" + ssh_string(ssh_string(algorithm) + ssh_string(bytes));
  };
  // The sha1 and sha512 rows carry the correct SHA-256 signature under another name, so the name
  // decides. The row "too long" has one byte more than the modulus, and "truncated" announces 100
  // bytes but sends none.
  const std::vector<MisbehaviourCase> cases = {
      {"sha1", response("ssh-rsa", signature), ssh_agent_error::OtherAlgorithm{"ssh-rsa"}},
      {"sha512", response("rsa-sha2-512", signature),
       ssh_agent_error::OtherAlgorithm{"rsa-sha2-512"}},
      {"failure", "\x05", ssh_agent_error::Refused{}},
      {"wrong signature", response("rsa-sha2-256", wrong_signature),
       ssh_agent_error::BadSignature{}},
      {"too long", response("rsa-sha2-256", signature + "x"), ssh_agent_error::BadSignature{}},
      {"truncated", "\x0e" + u32(100), ssh_agent_error::Malformed{"sign response truncated"}},
      {"other type", "\x0c" + u32(0),
       ssh_agent_error::Malformed{"unexpected answer to the sign request"}},
  };
  for (const auto& c : cases) {
    // A scripted agent serves one connection, so each row gets its own, with one answer for the
    // lookup and one for the signature.
    ScriptedAgent agent({identities_answer(blob), c.sign_answer});
    auto key = SshAgentKey::find(agent.socket(), openssh_fingerprint(bytes_of(blob)));
    ASSERT_TRUE(key.has_value()) << c.name;
    EXPECT_EQ(key->sign_sha256(bytes_of(message)).error(), c.expected) << c.name;
  }

  // A signature without its leading zero bytes is put back to the modulus length. About one
  // message in 256 has such a signature; our own signer finds one quickly, and openssl checks it.
  const auto private_key = RsaPrivateKey::from_pkcs8_der(bytes_of(test_key(2048).der)).value();
  std::string full(private_key.modulus_length(), '\0');
  std::string text;
  // The check for an empty text forces the first round: `full` starts as all zeros and would
  // otherwise look like a signature with a leading zero.
  for (int i = 0; i < 10000 && (text.empty() || full[0] != '\0'); ++i) {
    text = "limit: " + std::to_string(i) + "\n";
    ASSERT_TRUE(private_key.sign_sha256(
        bytes_of(text), {reinterpret_cast<unsigned char*>(full.data()), full.size()}));
  }
  ASSERT_EQ(full[0], '\0');
  ASSERT_TRUE(testing_keys::openssl_verifies(test_key(2048), text, base64_encode(bytes_of(full))));
  // Sends 255 of the 256 bytes. The result must equal `full`, with the zero back in front.
  ScriptedAgent agent({identities_answer(blob), response("rsa-sha2-256", full.substr(1))});
  auto key = SshAgentKey::find(agent.socket(), openssh_fingerprint(bytes_of(blob)));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->sign_sha256(bytes_of(text)).value(), full);
}

TEST_F(SshAgentKeyTest, MalformedIdentityAnswersAreRefused) {
  // The first row claims two identities and sends one, the second has a byte left over after none,
  // and the third holds an empty key with no type to read. The last two answer with a message of
  // another type.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\x0c" + u32(2) + ssh_string(u32(7) + "ssh-rsa") + ssh_string("c"),
       "identities answer truncated"},
      {"\x0c" + u32(0) + "x", "bytes after the identities"},
      {"\x0c" + u32(1) + ssh_string("") + ssh_string("c"), "key without a type"},
      {std::string("\x05"), "identities refused"},
      {std::string("\x0e"), "unexpected answer to the identities request"},
  };
  for (const auto& [answer, what] : cases) {
    ScriptedAgent agent({answer});
    EXPECT_EQ(list_ssh_agent_keys(agent.socket()).error(),
              SshAgentError(ssh_agent_error::Malformed{what}))
        << what;
  }
}

struct ReferenceCase {
  std::string value;
  bool valid;
};

class SshAgentReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(SshAgentReference, AcceptsOnlyASha256FingerprintAsSshAddPrintsIt) {
  const auto parsed = parse_ssh_agent_reference(GetParam().value);
  if (GetParam().valid) {
    ASSERT_TRUE(parsed.has_value());
    // Two rows share this result: the one ending in "=" must lose its padding, so that both
    // compare equal to what an agent lists.
    EXPECT_EQ(*parsed, "SHA256:" + std::string(42, 'A') + "E");
  } else {
    // The error carries the whole value as given, prefix included.
    EXPECT_EQ(parsed.error(), SshAgentError(ssh_agent_error::BadReference{GetParam().value}));
  }
}

// 43 base64 characters hold 258 bits and a digest has 256, so the last two bits must be zero. E
// stands for 000100 and passes; B stands for 000001 and does not. The other refusals cover 42 and
// 44 characters, another hash, a missing hash name, a "-" that is not in the standard alphabet,
// another scheme and an empty reference.
INSTANTIATE_TEST_SUITE_P(
    Values, SshAgentReference,
    ::testing::Values(ReferenceCase{"ssh-agent:SHA256:" + std::string(42, 'A') + "E", true},
                      ReferenceCase{"ssh-agent:SHA256:" + std::string(42, 'A') + "E=", true},
                      ReferenceCase{"ssh-agent:SHA256:" + std::string(42, 'A') + "B",
                                    false},  // bits past the end
                      ReferenceCase{"ssh-agent:SHA256:" + std::string(42, 'A'), false},
                      ReferenceCase{"ssh-agent:SHA256:" + std::string(44, 'A'), false},
                      ReferenceCase{"ssh-agent:MD5:aa:bb", false},
                      ReferenceCase{"ssh-agent:" + std::string(42, 'A') + "E", false},
                      ReferenceCase{"ssh-agent:SHA256:" + std::string(41, 'A') + "-E", false},
                      ReferenceCase{"pkcs11:token=x", false}, ReferenceCase{"ssh-agent:", false}));

}  // namespace
}  // namespace kestrov::crypto
