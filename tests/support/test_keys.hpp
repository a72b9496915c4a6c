// RSA keys for the tests, made by tests/support/make_test_keys with the openssl command, so that no
// private key is ever part of the sources. Under ctest a fixture makes them once for the whole
// run and names their directory in KESTROV_TEST_KEYS; a test process run on its own (or asking
// for a key the fixture does not make) makes the key the first time a test asks for it, in a
// scratch directory that is removed when the process ends. A 4096-bit key can take seconds.
// The openssl command is also the independent judge of the signatures we make.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "scratch_dir.hpp"

namespace kestrov::testing_keys {

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using testing_support::ScratchDir;

inline ScratchDir& scratch() {
  static ScratchDir dir;
  return dir;
}

// Runs a shell command; its output goes to a log file in the scratch directory.
inline bool shell(const std::string& command) {
  const std::string log = (scratch().path() / "commands.log").string();
  return std::system((command + " >>'" + log + "' 2>&1").c_str()) == 0;
}

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

struct TestKey {
  std::string der;                   // PKCS#8 DER bytes
  std::filesystem::path der_path;    // the same bytes on disk
  std::filesystem::path pem_path;    // the same key as PKCS#8 PEM text
  std::filesystem::path public_pem;  // its public key, for verification
};

// The key with file stem `stem` in `dir`, when its files are there (the PEM is written last).
inline std::optional<TestKey> key_in(const std::filesystem::path& dir, const std::string& stem) {
  TestKey key{{}, dir / (stem + ".der"), dir / (stem + ".pem"), dir / (stem + ".pub.pem")};
  if (!std::filesystem::exists(key.pem_path)) return std::nullopt;
  key.der = read_bytes(key.der_path);
  return key;
}

// A key of `bits` with public exponent `exponent`, shared by every test of a ctest run or, outside
// one, of the test process.
inline const TestKey& test_key(int bits, unsigned long exponent = 65537) {
  static std::map<std::pair<int, unsigned long>, TestKey> keys;
  const auto found = keys.find({bits, exponent});
  if (found != keys.end()) return found->second;

  const std::string stem = "rsa" + std::to_string(bits) + "e" + std::to_string(exponent);
  const char* shared = std::getenv("KESTROV_TEST_KEYS");
  auto key = shared != nullptr ? key_in(shared, stem) : std::nullopt;
  if (!key) {
    const bool made = shell(quoted(KESTROV_MAKE_TEST_KEYS) + " " + quoted(scratch().path()) + " " +
                            std::to_string(bits) + " " + std::to_string(exponent));
    key = key_in(scratch().path(), stem);
    if (!made || !key) {
      ADD_FAILURE() << "openssl could not make a " << bits << "-bit test key";
      key = TestKey{};
    }
  }
  return keys.emplace(std::pair{bits, exponent}, std::move(*key)).first->second;
}

// The bytes that the shell command `command` writes to the path it is given as OUT (exported),
// run once per test process for each `name`; empty when it fails.
inline const std::string& made_by(const std::string& name, const std::string& command) {
  static std::map<std::string, std::string> made;
  const auto found = made.find(name);
  if (found != made.end()) return found->second;
  const auto out = scratch().path() / ("made-" + name);
  if (!shell("OUT=" + quoted(out) + "; (" + command + ")"))
    ADD_FAILURE() << "could not make " << name << ": " << command;
  return made.emplace(name, read_bytes(out)).first->second;
}

// Whether the openssl command accepts `base64_signature` as an RSASSA-PKCS1-v1_5 SHA-256
// signature of `message` by `key`.
inline bool openssl_verifies(const TestKey& key, std::string_view message,
                             std::string_view base64_signature) {
  const auto message_path = scratch().unique("message");
  const auto base64_path = scratch().unique("signature.b64");
  const auto signature_path = scratch().unique("signature.bin");
  write_bytes(message_path, message);
  write_bytes(base64_path, std::string(base64_signature) + "\n");
  return shell("openssl base64 -d -A -in " + quoted(base64_path) + " -out " +
               quoted(signature_path)) &&
         shell("openssl dgst -sha256 -verify " + quoted(key.public_pem) + " -signature " +
               quoted(signature_path) + " " + quoted(message_path));
}

// The standard output of a shell command (its standard error goes to the log), or "" when it
// fails.
inline std::string command_output(const std::string& command) {
  const auto output = scratch().unique("output");
  const auto log = scratch().path() / "commands.log";
  const std::string line = "(" + command + ") >" + quoted(output) + " 2>>" + quoted(log);
  return std::system(line.c_str()) == 0 ? read_bytes(output) : "";
}

// An RSASSA-PKCS1-v1_5 SHA-256 signature of `message` by `key`, made by the openssl command, in
// Base64 on one line: what a signature block holds, made without our code.
inline std::string openssl_signature(const TestKey& key, std::string_view message) {
  const auto message_path = scratch().unique("message");
  write_bytes(message_path, message);
  std::string base64 = command_output("openssl dgst -sha256 -sign " + quoted(key.pem_path) + " " +
                                      quoted(message_path) + " | openssl base64 -A");
  if (base64.empty()) ADD_FAILURE() << "openssl could not sign";
  return base64;
}

// The fingerprint of `key` as the openssl pipeline users are shown computes it: "sha256:" and
// SHA-256 of the SubjectPublicKeyInfo DER in hex.
inline std::string openssl_fingerprint(const TestKey& key) {
  const std::string sum = command_output("openssl pkey -pubin -in " + quoted(key.public_pem) +
                                         " -outform DER | sha256sum");
  return "sha256:" + sum.substr(0, 64);
}

}  // namespace kestrov::testing_keys
