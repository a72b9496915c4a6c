// GMP grows and frees its numbers' limbs on its own, so a private key's numbers would otherwise
// be left behind in freed heap blocks (and in the old block of every reallocation). The
// functions installed here wipe each block before the C heap gets it back.
#include "crypto/mpz.hpp"

#include <malloc.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kestrov::crypto {
namespace {

ReleasedBlockWatcher released_block_watcher = nullptr;

// GMP has no way to report a failed allocation to its caller; like its own default functions,
// these end the process rather than hand it a null pointer.
void* allocate(std::size_t size) {
  void* block = std::malloc(size);
  if (block == nullptr) std::abort();
  return block;
}

void release(void* block, std::size_t size) {
  if (block == nullptr) return;
  // The heap may have handed out more than GMP asked for, and GMP may have used it.
  size = std::max(size, ::malloc_usable_size(block));
  ::explicit_bzero(block, size);
  if (released_block_watcher != nullptr)
    released_block_watcher(static_cast<const unsigned char*>(block), size);
  std::free(block);
}

// Never grows in place: a new block, then the old one wiped and released.
void* reallocate(void* old_block, std::size_t old_size, std::size_t new_size) {
  void* block = allocate(new_size);
  if (old_block != nullptr) {
    std::memcpy(block, old_block, std::min(old_size, new_size));
    release(old_block, old_size);
  }
  return block;
}

}  // namespace

void use_wiping_gmp_memory() {
  static const bool installed = [] {
    mp_set_memory_functions(allocate, reallocate, release);
    return true;
  }();
  (void)installed;
}

void watch_released_gmp_blocks(ReleasedBlockWatcher watcher) { released_block_watcher = watcher; }

Mpz::Mpz() {
  use_wiping_gmp_memory();
  mpz_init(value_);
}

Mpz::Mpz(ByteView magnitude) : Mpz() { set_magnitude(value_, magnitude); }

Mpz::~Mpz() { mpz_clear(value_); }

void set_magnitude(mpz_ptr value, ByteView magnitude) {
  mpz_import(value, magnitude.size(), 1, 1, 1, 0, magnitude.data());
}

std::size_t magnitude_length(mpz_srcptr value) {
  return mpz_sgn(value) == 0 ? 0 : (mpz_sizeinbase(value, 2) + 7) / 8;
}

bool write_magnitude(mpz_srcptr value, std::span<unsigned char> out) {
  const std::size_t length = magnitude_length(value);
  if (length > out.size()) return false;
  const std::size_t padding = out.size() - length;
  std::fill_n(out.begin(), padding, 0);
  std::size_t written = 0;
  mpz_export(out.data() + padding, &written, 1, 1, 1, 0, value);
  return true;
}

namespace {

// Contents length of the INTEGER: the magnitude, after a zero sign byte when its top bit is set
// (and a single zero byte for zero).
std::size_t integer_contents_length(mpz_srcptr value) {
  const std::size_t length = magnitude_length(value);
  if (length == 0) return 1;
  return length + (mpz_tstbit(value, 8 * length - 1) != 0 ? 1 : 0);
}

}  // namespace

std::size_t integer_element_length(mpz_srcptr value) {
  return der::element_length(integer_contents_length(value));
}

void write_integer(der::Writer& writer, mpz_srcptr value) {
  const std::size_t contents_length = integer_contents_length(value);
  writer.header(der::TAG_INTEGER, contents_length);
  // write_magnitude puts the zero sign byte (or the single byte of zero) in front.
  const auto contents = writer.take(contents_length);
  if (contents.size() == contents_length) (void)write_magnitude(value, contents);
}

}  // namespace kestrov::crypto
