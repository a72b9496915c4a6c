/*
 * Makes an RSA signing key and writes it as a pair of files, the private key and its ".pub" beside
 * it. A new key is read back and compared before it is handed out. Writing happens in two steps,
 * staging both files and then placing them together, and the error helpers tell the user which
 * path failed and what was left on disk.
 */
#include "core/keygen.hpp"

#include <cerrno>

#include "core/crypto_words.hpp"
#include "crypto/bytes.hpp"
#include "crypto/key_file.hpp"
#include "os/atomic_file.hpp"
#include "os/files.hpp"
#include "text/display.hpp"

namespace kestrov::core {
namespace {

constexpr std::string_view WRITE_PREFIX = "Failed to write key file: ";
constexpr std::string_view GENERATE_PREFIX = "Failed to generate key: ";

Message exists_error(std::string_view path) {
  return error_message(std::string(WRITE_PREFIX) + std::string(path) +
                       " exists already; --force replaces it");
}

// A taken name gets the hint about --force only when force was not given; with force, EEXIST is
// reported like any other system error.
Message write_error(const std::string& path, os::Errno error, bool force) {
  if (error == os::Errno{EEXIST} && !force) return exists_error(path);
  return error_message(std::string(WRITE_PREFIX) + path + ": " + os::system_error_text(error));
}

// What became of a pair that could not be placed together; the paths as the user gave them.
Message placing_error(const std::string& path, const os::PlacingError& failure, bool force) {
  const std::string left = text::display_line(failure.left_behind);
  // The new pair is complete here and only the old file remains, so the message must not suggest
  // that the write has to be repeated.
  if (failure.placed) {
    return error_message(std::string(WRITE_PREFIX) + "the new pair is in place, but the replaced " +
                         text::display_line(path) + " is left as " + left + ": " +
                         os::system_error_text(failure.error));
  }
  // Nothing new is in place: the cause comes first, and the leftover is added only when there is
  // one.
  Message message = write_error(path, failure.error, force);
  if (!failure.left_behind.empty())
    message.text += "; a replaced file could not be put back and is left as " + left;
  return message;
}

}  // namespace

std::string public_key_path(std::string_view private_key_path) {
  return std::string(private_key_path) + ".pub";
}

Result<void> refuse_existing_key_files(std::span<const std::string> paths) {
  // An early look that reserves nothing. A name taken afterwards is still met in write_key_pair(),
  // through EEXIST.
  for (const std::string& path : paths) {
    if (os::name_taken(path)) return std::unexpected(exists_error(path));
  }
  return {};
}

Result<crypto::GeneratedRsaKey> generate_signing_key(std::size_t bits) {
  auto key = crypto::generate_rsa_key(bits);
  if (!key)
    return std::unexpected(error_message(std::string(GENERATE_PREFIX) + describe(key.error())));
  // The encoded bytes go through the reader for key files, so a key which that reader refuses is
  // never handed out.
  const auto read_back = crypto::read_private_key_file(key->pkcs8_der.view());
  if (!read_back) {
    return std::unexpected(error_message(std::string(GENERATE_PREFIX) +
                                         "the new key was refused as " +
                                         std::string(rejection_word(read_back.error()))));
  }
  // Reading back is not enough: the public half must be the same, and a request for 3072 bits must
  // have given a modulus of exactly 3072.
  if (read_back->public_key() != key->public_key || key->public_key.modulus_bits() != bits) {
    return std::unexpected(
        error_message(std::string(GENERATE_PREFIX) + "the new key does not read back as made"));
  }
  return std::move(*key);
}

Result<void> write_key_pair(const std::string& private_key_path, crypto::ByteView private_key_file,
                            const crypto::RsaPublicKey& public_key, bool force) {
  const std::string public_path = public_key_path(private_key_path);
  const auto existing = force ? os::Existing::replace : os::Existing::keep;
  // Both files are staged before either is placed, so a failure on the second returns with no new
  // key under its final name. The private key is staged with owner-only permissions, the public
  // one with the user's default.
  auto secret = os::stage_file(private_key_path, crypto::text_of(private_key_file),
                               os::Permissions::owner_only, existing);
  if (!secret) return std::unexpected(write_error(private_key_path, secret.error(), force));
  auto open =
      os::stage_file(public_path, public_key.spki_pem(), os::Permissions::default_umask, existing);
  if (!open) return std::unexpected(write_error(public_path, open.error(), force));

  // A private key without its public key beside it, or beside the public key of another, is a
  // pair that cannot be used: both are placed, or neither.
  os::TempFile* const files[] = {&*secret, &*open};
  // Kept in the same order as the files above, because the index in a placing error picks the path
  // to report: 0 is the private key, 1 the public key.
  const std::string* const paths[] = {&private_key_path, &public_path};
  auto placed = os::place_together(files);
  if (placed) return {};
  return std::unexpected(placing_error(*paths[placed.error().index], placed.error(), force));
}

}  // namespace kestrov::core
