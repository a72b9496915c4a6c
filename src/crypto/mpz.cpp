// GMP grows and frees its numbers' limbs on its own, so a private key's numbers would otherwise
// be left behind in freed heap blocks (and in the old block of every reallocation). The
// functions installed here wipe each block before the C heap gets it back.
//
// GMP cannot be told that an allocation failed: it expects its functions to return memory or
// not return. When the heap refuses, nothing may unwind through GMP's C code, so the allocation
// function itself ends the run, after wiping every block GMP still holds (each is on a list for
// that), and reports the lack of memory as any other failure is reported.
#include "crypto/mpz.hpp"

#include <malloc.h>
#include <string.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "os/signal_cleanup.hpp"

namespace kestrov::crypto {
namespace {

ReleasedBlockWatcher released_block_watcher = nullptr;

// Put in front of each block GMP gets: the list of live blocks runs through it. Its size keeps
// the block after it aligned as malloc's are.
struct alignas(std::max_align_t) Header {
  Header* previous;
  Header* next;
};
Header live_blocks{&live_blocks,
                   &live_blocks};  // the list's anchor; kestrov runs GMP on one thread

// Wipes the whole heap block behind `header`: the heap may have handed out more than was asked
// for.
void wipe_block(Header* header) { ::explicit_bzero(header, ::malloc_usable_size(header)); }

[[noreturn]] void end_run_out_of_memory() {
  for (Header* header = live_blocks.next; header != &live_blocks;) {
    Header* const next = header->next;
    wipe_block(header);
    header = next;
  }
  os::end_run_out_of_memory();
}

void* allocate(std::size_t size) {
  if (size > SIZE_MAX - sizeof(Header)) end_run_out_of_memory();
  auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + size));
  if (header == nullptr) end_run_out_of_memory();
  header->previous = &live_blocks;
  header->next = live_blocks.next;
  live_blocks.next->previous = header;
  live_blocks.next = header;
  return header + 1;
}

void release(void* block, std::size_t) {
  if (block == nullptr) return;
  Header* const header = static_cast<Header*>(block) - 1;
  header->previous->next = header->next;
  header->next->previous = header->previous;
  const std::size_t size = ::malloc_usable_size(header);
  wipe_block(header);
  if (released_block_watcher != nullptr)
    released_block_watcher(reinterpret_cast<const unsigned char*>(header), size);
  std::free(header);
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
