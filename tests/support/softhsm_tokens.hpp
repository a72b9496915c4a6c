// Throw-away SoftHSM2 tokens for the tests: a configuration and token directory of their own in
// a scratch directory (SOFTHSM2_CONF points there while the object lives), tokens made with
// softhsm2-util and keys imported from the openssl-made test keys, so that openssl can check
// what the token signs. Nothing is left behind.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "child_fixtures.hpp"
#include "scratch_dir.hpp"
#include "test_keys.hpp"

namespace kestrov::testing_support {

inline constexpr const char* SOFTHSM_MODULE_PATH = "/usr/lib/softhsm/libsofthsm2.so";
inline constexpr const char* SOFTHSM_REGISTRATION = "/usr/share/p11-kit/modules/softhsm2.module";
inline constexpr const char* TOKEN_PIN = "1234";
inline constexpr const char* TOKEN_SO_PIN = "56781234";

// Whether softhsm2 is installed; tests that need it skip with this reason otherwise.
inline bool softhsm_installed() {
  return std::filesystem::exists(SOFTHSM_MODULE_PATH) &&
         std::filesystem::exists("/usr/bin/softhsm2-util");
}

// How the tests name the SoftHSM2 module in a URI's query: by the name p11-kit registered it
// under when Debian's registration file is there, else by its path.
inline std::string softhsm_module_query() {
  return std::filesystem::exists(SOFTHSM_REGISTRATION)
             ? "module-name=softhsm2"
             : std::string("module-path=") + SOFTHSM_MODULE_PATH;
}

// A pkcs11: URI with `path_attributes` (token=..., object=...) and the SoftHSM2 module.
inline std::string softhsm_uri(const std::string& path_attributes) {
  return "pkcs11:" + path_attributes + "?" + softhsm_module_query();
}

class SoftHsmTokens {
 public:
  SoftHsmTokens()
      : tokens_(scratch_.dir("tokens")),
        conf_(scratch_.file("softhsm2.conf",
                            "directories.tokendir = " + tokens_ +
                                "\nobjectstore.backend = file\nlog.level = ERROR\n")),
        env_("SOFTHSM2_CONF", conf_) {}

  // A new token labelled `label` with the user PIN TOKEN_PIN.
  void add_token(const std::string& label) {
    run("softhsm2-util --init-token --free --label '" + label + "' --so-pin " + TOKEN_SO_PIN +
        " --pin " + TOKEN_PIN);
  }

  // Imports `key` (its private half, and the public object softhsm2-util makes beside it) into
  // the token `token` as `object` with the id given in hexadecimal.
  void import_key(const std::string& token, const testing_keys::TestKey& key,
                  const std::string& object, const std::string& id_hex) {
    run("softhsm2-util --import " + testing_keys::quoted(key.pem_path) + " --token '" + token +
        "' --label '" + object + "' --id " + id_hex + " --pin " + TOKEN_PIN);
  }

  const std::string& conf() const { return conf_; }

 private:
  void run(const std::string& command) {
    if (!testing_keys::shell("SOFTHSM2_CONF='" + conf_ + "' " + command))
      ADD_FAILURE() << "failed: " << command;
  }

  ScratchDir scratch_;
  std::string tokens_;
  std::string conf_;
  ScopedEnv env_;
};

// A fixture with tokens of its own for each test, made when softhsm2 is installed; each test
// is skipped otherwise.
class WithSoftHsmTokens : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!softhsm_installed()) GTEST_SKIP() << "softhsm2 is not installed";
    tokens_.emplace();
  }
  SoftHsmTokens& tokens() { return *tokens_; }

 private:
  std::optional<SoftHsmTokens> tokens_;
};

}  // namespace kestrov::testing_support
