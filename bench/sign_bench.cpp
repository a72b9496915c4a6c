// What our reading, checking and layout cost on top of the RSA operation: sign_content on a
// 100 KiB content with a 2048-bit key file, against the bare OpenSSL signature of the same bytes
// (goal: at most 1.25 times its time).
//
// Two baselines, because OpenSSL does costly work the first time a key signs: it sets up the
// blinding factor (a modular inverse modulo n, about as dear as the signature itself) and the
// Montgomery contexts, then keeps them in the key. `openssl_sign` signs with one key that stays
// loaded, so that work is paid once for the whole run; `openssl_sign_fresh_key` imports the key
// anew each time from ready-made components (no file, no parsing, no checks), as every real run
// of the tool must, since it signs once per process with a key read for that signature.
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKESTROV_BENCH=ON
//   cmake --build build-bench -j2 --target kestrov_bench && build-bench/bench/kestrov_bench
#include <benchmark/benchmark.h>
#include <openssl/core.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "constants.hpp"
#include "openssl_handle.hpp"
#include "platform/rsa_key.hpp"
#include "utils/signing.hpp"

namespace {

using kestrov::DEFAULT_SIGNATURE_START;

using kestrov::testing_support::OpensslHandle;
using Pkey = OpensslHandle<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtx = OpensslHandle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtx = OpensslHandle<EVP_MD_CTX, EVP_MD_CTX_free>;
using Params = OpensslHandle<OSSL_PARAM, OSSL_PARAM_free>;
using Pkcs8 = OpensslHandle<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;

// A fresh 2048-bit key, written as PKCS#8 DER into a private scratch directory that goes when
// the benchmark ends, and the 100 KiB content it signs.
class Fixture {
 public:
  Fixture() {
    std::string dir = std::filesystem::temp_directory_path() / "kestrov-bench-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    dir_ = dir;
    key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(2048)));
    const Pkcs8 info(EVP_PKEY2PKCS8(key_.get()));
    unsigned char* der = nullptr;
    const int length = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der) : -1;
    if (!key_ || length <= 0) std::abort();
    key_path_ = (dir_ / "key.der").string();
    std::ofstream(key_path_, std::ios::binary).write(reinterpret_cast<const char*>(der), length);
    OPENSSL_clear_free(der, static_cast<std::size_t>(length));

    OSSL_PARAM* params = nullptr;
    if (EVP_PKEY_todata(key_.get(), EVP_PKEY_KEYPAIR, &params) != 1) std::abort();
    params_.reset(params);

    // Already trimmed and without a marker, so both sides sign exactly these bytes.
    while (content_.size() < 100 * 1024) content_ += "limit_" + std::to_string(content_.size()) + ": 42\n";
    content_.resize(100 * 1024 - 1);
    content_ += "x";
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  const std::string& key_path() const { return key_path_; }
  EVP_PKEY* key() const { return key_.get(); }
  const std::string& content() const { return content_; }
  const OSSL_PARAM* params() const { return params_.get(); }

 private:
  std::filesystem::path dir_;
  std::string key_path_;
  Pkey key_;
  Params params_;
  std::string content_;
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void sign_content(benchmark::State& state) {
  const std::optional<std::string> key_path = fixture().key_path();
  for (auto _ : state) {
    auto signed_content = kestrov::utils::sign_content(fixture().content(), DEFAULT_SIGNATURE_START, key_path);
    if (!signed_content) state.SkipWithError(signed_content.error().text.c_str());
    benchmark::DoNotOptimize(signed_content);
  }
}

// RSASSA-PKCS1-v1_5 with SHA-256 of the content, as directly as OpenSSL allows.
bool bare_sign(EVP_PKEY* key, std::vector<unsigned char>& signature) {
  const std::string& content = fixture().content();
  const MdCtx ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* key_ctx = nullptr;
  std::size_t length = signature.size();
  return EVP_DigestSignInit_ex(ctx.get(), &key_ctx, "SHA256", nullptr, nullptr, key, nullptr) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(key_ctx, RSA_PKCS1_PADDING) > 0 &&
         EVP_DigestSign(ctx.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(content.data()),
                        content.size()) == 1;
}

void openssl_sign(benchmark::State& state) {
  std::vector<unsigned char> signature(static_cast<std::size_t>(EVP_PKEY_get_size(fixture().key())));
  for (auto _ : state) {
    if (!bare_sign(fixture().key(), signature)) state.SkipWithError("OpenSSL could not sign");
    benchmark::DoNotOptimize(signature.data());
  }
}

void openssl_sign_fresh_key(benchmark::State& state) {
  std::vector<unsigned char> signature(static_cast<std::size_t>(EVP_PKEY_get_size(fixture().key())));
  for (auto _ : state) {
    const PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_KEYPAIR, const_cast<OSSL_PARAM*>(fixture().params())) != 1) {
      state.SkipWithError("OpenSSL could not import the key");
    }
    const Pkey key(raw);
    if (!bare_sign(key.get(), signature)) state.SkipWithError("OpenSSL could not sign");
    benchmark::DoNotOptimize(signature.data());
  }
}

BENCHMARK(sign_content)->Unit(benchmark::kMicrosecond);
BENCHMARK(openssl_sign)->Unit(benchmark::kMicrosecond);
BENCHMARK(openssl_sign_fresh_key)->Unit(benchmark::kMicrosecond);

// The console report, plus the fastest CPU time per iteration of each benchmark, so that noise
// from other processes inflates neither side of the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}  // no colour: the report is kept as text
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      auto [entry, added] = fastest_.try_emplace(run.run_name.function_name, run.GetAdjustedCPUTime());
      if (!added) entry->second = std::min(entry->second, run.GetAdjustedCPUTime());
    }
  }
  const std::map<std::string, double>& fastest() const { return fastest_; }

 private:
  std::map<std::string, double> fastest_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto& fastest = reporter.fastest();
  for (const char* baseline : {"openssl_sign", "openssl_sign_fresh_key"}) {
    if (fastest.contains("sign_content") && fastest.contains(baseline)) {
      std::printf("sign_content / %s (fastest CPU time per call): %.3f\n", baseline,
                  fastest.at("sign_content") / fastest.at(baseline));
    }
  }
  return 0;
}
