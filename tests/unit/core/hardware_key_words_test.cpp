/*
 * Pins the messages for failures of PKCS#11 tokens, SSH agents and PIN sources, and the masking of
 * PINs in pkcs11: URIs. Two parameterised tables pair an expected text with the error that must
 * produce it; two plain tests cover the PIN file and uri_without_pin. The errors are built by
 * hand, so neither a token nor an agent is needed. Besides the wording, the tables fix what must
 * not appear: a PIN from the URI, or a raw control character from a token's label.
 */
#include "core/hardware_key_words.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "case_names.hpp"

namespace kestrov::core {
namespace {

namespace p11 = crypto::pkcs11_error;
namespace agent = crypto::ssh_agent_error;
namespace pin = crypto::pin_source_error;

// Fills in the URI alone and leaves the rest empty, since the lists in the messages below show
// nothing else of a candidate.
crypto::Pkcs11Candidate candidate(std::string uri) { return {std::move(uri), "", "", {}, {}}; }

// The text comes first, so that each table row reads as message, then cause. The name of the test
// case is made from that text too.
struct WordsCase {
  std::string expected;
  crypto::Pkcs11Error error;
};

class Pkcs11Words : public testing::TestWithParam<WordsCase> {};

TEST_P(Pkcs11Words, SaysWhatWentWrongAndWhatToAdd) {
  // Every row gets the same URI, which has both a broken percent escape and a PIN. Among these
  // rows only BadUri quotes it, with *** for 1234.
  EXPECT_EQ(describe(GetParam().error, "pkcs11:token=%zz?pin-value=1234"), GetParam().expected);
}

// Candidates each go on a line of their own, indented by two spaces; empty lists are put in words,
// such as "registered: none". ModuleFailed reads "cannot be loaded" in the row with code 0 and a
// text, but names the call and CKR_DEVICE_ERROR in the row with code 0x30 and no text. The two
// WrongPin flags do not add up: with both set, "one more wrong PIN locks it" replaces "only a few
// tries are left". KeyRefused ends in the same words that public key refusals use.
INSTANTIATE_TEST_SUITE_P(
    Table, Pkcs11Words,
    testing::Values(
        WordsCase{"the pkcs11: URI matches 2 tokens; add token= or serial=\n"
                  "  pkcs11:token=a;serial=1?module-name=softhsm2\n"
                  "  pkcs11:token=b;serial=2?module-name=softhsm2",
                  p11::ManyTokens{{candidate("pkcs11:token=a;serial=1?module-name=softhsm2"),
                                   candidate("pkcs11:token=b;serial=2?module-name=softhsm2")}}},
        WordsCase{"more than one private key matches; add object= or id=\n"
                  "  pkcs11:token=t;object=a;id=%01?module-name=m\n"
                  "  pkcs11:token=t;object=b;id=%02?module-name=m",
                  p11::ManyKeys{{candidate("pkcs11:token=t;object=a;id=%01?module-name=m"),
                                 candidate("pkcs11:token=t;object=b;id=%02?module-name=m")}}},
        WordsCase{"no PKCS#11 module named 'X' is registered; registered: A, B",
                  p11::UnknownModule{"X", {"A", "B"}}},
        WordsCase{"no PKCS#11 module named 'X' is registered; registered: none",
                  p11::UnknownModule{"X", {}}},
        WordsCase{"the pkcs11: URI names no module: add module-name= (a module registered with "
                  "p11-kit) or module-path=",
                  p11::NoModule{}},
        // The URI is shown without its PIN.
        WordsCase{"'pkcs11:token=%zz?pin-value=***' is not a valid pkcs11: URI: Invalid "
                  "percent encoding",
                  p11::BadUri{"Invalid percent encoding"}},
        WordsCase{"PKCS#11 keys need p11-kit (libp11-kit.so.0, Debian package libp11-kit0): "
                  "libp11-kit.so.0: cannot open shared object file",
                  p11::LibraryMissing{"libp11-kit.so.0: cannot open shared object file"}},
        WordsCase{"the PKCS#11 module '/opt/hsm.so' cannot be loaded: No such file",
                  p11::ModuleFailed{"/opt/hsm.so", "C_GetFunctionList", 0, "No such file"}},
        WordsCase{"the PKCS#11 module 'softhsm2' failed in C_Sign: CKR_DEVICE_ERROR",
                  p11::ModuleFailed{"softhsm2", "C_Sign", 0x30, ""}},
        WordsCase{"the pkcs11: URI matches no token; the module has no token", p11::NoToken{}},
        WordsCase{"the pkcs11: URI matches no token; the module has these:\n"
                  "  pkcs11:token=a?module-name=m",
                  p11::NoToken{{candidate("pkcs11:token=a?module-name=m")}}},
        WordsCase{"no private RSA key on token 't' matches the pkcs11: URI; the token shows none",
                  p11::NoKey{"t", {}}},
        WordsCase{"token 'card' needs a PIN and there is no terminal to ask for it: set "
                  "KESTROV_PIN or pin-source",
                  p11::NoPin{"card"}},
        WordsCase{"wrong PIN for token 'card'", p11::WrongPin{"card", false, false}},
        WordsCase{"wrong PIN for token 'card'; only a few tries are left",
                  p11::WrongPin{"card", true, false}},
        WordsCase{"wrong PIN for token 'card'; one more wrong PIN locks it",
                  p11::WrongPin{"card", true, true}},
        WordsCase{"the PIN of token 'card' is locked", p11::PinLocked{"card"}},
        WordsCase{
            "the key pkcs11:token=t;object=k is a 1024-bit RSA key, outside 2048 to 4096 "
            "bits",
            p11::KeyRefused{"pkcs11:token=t;object=k", crypto::refusal::RsaSizeOutOfRange{1024}}},
        WordsCase{"token 't' signs with neither CKM_SHA256_RSA_PKCS nor CKM_RSA_PKCS",
                  p11::NoMechanism{"t"}},
        WordsCase{"the token's signature does not verify with its public key", p11::BadSignature{}},
        // Labels come from the token: escaped, so that they cannot drive the terminal.
        WordsCase{"the PIN of token '\\e[2Jx' is locked", p11::PinLocked{"\x1b[2Jx"}}),
    testing_support::named_by_text([](const WordsCase& c) { return c.expected; }));

struct AgentCase {
  std::string expected;
  crypto::SshAgentError error;
};

class AgentWords : public testing::TestWithParam<AgentCase> {};

TEST_P(AgentWords, SaysWhatWentWrong) {
  // The agent errors carry all that their texts need, so this describe takes no second argument.
  EXPECT_EQ(describe(GetParam().error), GetParam().expected);
}

// As long as a real fingerprint: a SHA-256 digest has 256 bits, and at 6 bits per base64 character
// that takes 43 characters without padding.
const std::string FINGERPRINT = "SHA256:" + std::string(43, 'A');

// NoMatchingKey lists the agent's keys with type and comment, and an empty comment goes together
// with its comma: "(ssh-ed25519)". ConnectionLost without an error number means that the agent
// closed the connection; with one, the system's text is shown. MessageTooLarge shows its first
// number, 300000, and the limit 256 * 1024 as 256 KiB, while 300400 does not appear. A refused key
// type has wording of its own, "is of type ssh-ed25519", whereas a refused size reads as it does
// for other keys.
INSTANTIATE_TEST_SUITE_P(
    Table, AgentWords,
    testing::Values(
        AgentCase{"SSH_AUTH_SOCK is not set", agent::NoSocket{}},
        AgentCase{"no key in the agent matches " + FINGERPRINT + " (ssh-add -l lists them)",
                  agent::NoMatchingKey{FINGERPRINT, {}}},
        AgentCase{"no key in the agent matches " + FINGERPRINT +
                      " (ssh-add -l lists them)\n"
                      "  ssh-agent:SHA256:other (ssh-rsa, ops@build)\n"
                      "  ssh-agent:SHA256:third (ssh-ed25519)",
                  agent::NoMatchingKey{FINGERPRINT,
                                       {{"ssh-rsa", "SHA256:other", "ops@build"},
                                        {"ssh-ed25519", "SHA256:third", ""}}}},
        AgentCase{"the agent refused to sign", agent::Refused{}},
        AgentCase{"the agent answered with another signature algorithm (ssh-rsa, not "
                  "rsa-sha2-256)",
                  agent::OtherAlgorithm{"ssh-rsa"}},
        AgentCase{"'ssh-agent:MD5:ab' names no key: write ssh-agent:SHA256:... as ssh-add -l "
                  "prints it",
                  agent::BadReference{"ssh-agent:MD5:ab"}},
        AgentCase{"cannot reach the SSH agent at /run/agent: No such file or directory (os error "
                  "2)",
                  agent::ConnectFailed{"/run/agent", os::Errno{ENOENT}}},
        AgentCase{"the SSH agent closed the connection", agent::ConnectionLost{std::nullopt}},
        AgentCase{"talking to the SSH agent failed: Broken pipe (os error 32)",
                  agent::ConnectionLost{os::Errno{EPIPE}}},
        AgentCase{"the text to sign is 300000 bytes; an SSH agent takes at most 256 KiB in one "
                  "request (use a key file or a pkcs11: key for larger files)",
                  agent::MessageTooLarge{300000, 300400, 256 * 1024}},
        AgentCase{"the agent's key " + FINGERPRINT + " is of type ssh-ed25519, not RSA",
                  agent::KeyRefused{FINGERPRINT, crypto::refusal::NotRsa{"ssh-ed25519"}}},
        AgentCase{
            "the agent's key " + FINGERPRINT + " is a 1024-bit RSA key, outside 2048 to 4096 bits",
            agent::KeyRefused{FINGERPRINT, crypto::refusal::RsaSizeOutOfRange{1024}}},
        AgentCase{"the SSH agent's answer is malformed (signature truncated)",
                  agent::Malformed{"signature truncated"}},
        AgentCase{"the agent's signature does not verify with the key's public half",
                  agent::BadSignature{}}),
    testing_support::named_by_text([](const AgentCase& c) { return c.expected; }));

TEST(PinSourceWords, SayWhyTheFileWillNotDo) {
  // The value is wrapped in PinSourceError explicitly, so the overload for the whole error type is
  // the one tested. "env:PIN" stands for a source of another scheme, and the message shows the
  // form that is accepted.
  EXPECT_EQ(describe(crypto::PinSourceError(pin::NotAFile{"env:PIN"})),
            "pin-source 'env:PIN' is not a file: write pin-source=file:/path/to/pin");
  EXPECT_EQ(describe(crypto::PinSourceError(pin::Unreadable{"/run/pin", os::Errno{ENOENT}})),
            "cannot read the PIN file /run/pin: No such file or directory (os error 2)");
  // The path appears a second time as part of a complete chmod command, and the mode is octal with
  // its leading 0.
  EXPECT_EQ(describe(crypto::PinSourceError(pin::OpenToOthers{"/run/pin", 0644})),
            "the PIN file /run/pin can be read or changed by others (mode 0644): chmod 600 "
            "/run/pin");
}

TEST(UriWithoutPin, HidesEveryPinValueAndNothingElse) {
  // A value ends at "&" in the query or ";" in the path, and what follows is kept. "12%334" is one
  // value, the escape %33 and then a 4, and is hidden whole. "my-pin-value=1" stays, because
  // pin-value there is only the tail of an object's name and not an attribute. An empty value
  // becomes *** as well, so the result does not tell whether a PIN was given.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"pkcs11:token=t?module-name=m", "pkcs11:token=t?module-name=m"},
      {"pkcs11:token=t?pin-value=1234", "pkcs11:token=t?pin-value=***"},
      {"pkcs11:token=t?module-name=m&pin-value=12%334&pin-source=file:/p",
       "pkcs11:token=t?module-name=m&pin-value=***&pin-source=file:/p"},
      {"pkcs11:pin-value=1;token=t", "pkcs11:pin-value=***;token=t"},
      {"pkcs11:object=my-pin-value=1?module-name=m", "pkcs11:object=my-pin-value=1?module-name=m"},
      {"pkcs11:?pin-value=", "pkcs11:?pin-value=***"},
  };
  // The URI is added to the failure message, because the two compared strings alone may not show
  // which input was used.
  for (const auto& [uri, shown] : cases) EXPECT_EQ(uri_without_pin(uri), shown) << uri;
}

}  // namespace
}  // namespace kestrov::core
