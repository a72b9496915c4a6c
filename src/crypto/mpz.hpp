// GMP integers for key material: owned, and kept in memory that is wiped when GMP releases it.
// Internal to crypto/: nothing above it sees a GMP type.
#pragma once

#include <gmp.h>

#include <cstddef>
#include <span>

#include "crypto/bytes.hpp"
#include "crypto/der.hpp"

namespace kestrov::crypto {

// Makes GMP (and so Nettle's public-key code, which allocates through GMP) use allocation
// functions that overwrite every block with zeros before it is released or moved by a
// reallocation. Called by everything in crypto/ that makes GMP numbers, before it makes them,
// so that it holds on every path that reads, generates or uses a key, in the tool and in tests
// alike; calls after the first do nothing. No GMP number may hold memory from before the switch:
// ours put a header in front of each block. When the heap refuses GMP memory, every block GMP
// holds is wiped and the run ends there, through os::end_run_out_of_memory: GMP has no way to
// hand the failure back.
void use_wiping_gmp_memory();

// Called with each block GMP releases, after it is wiped and before it goes back to the heap.
// For tests that check the wiping; nullptr (the default) turns it off.
using ReleasedBlockWatcher = void (*)(const unsigned char* block, std::size_t size);
void watch_released_gmp_blocks(ReleasedBlockWatcher watcher);

// An mpz_t that is cleared (and so wiped) when it goes out of scope.
class Mpz {
 public:
  Mpz();
  // The non-negative integer with big-endian magnitude `magnitude` (empty: zero).
  explicit Mpz(ByteView magnitude);
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
  ~Mpz();

  mpz_ptr get() { return value_; }
  mpz_srcptr get() const { return value_; }

 private:
  mpz_t value_;
};

// Sets `value` to the non-negative integer with big-endian magnitude `magnitude`.
void set_magnitude(mpz_ptr value, ByteView magnitude);

// Number of bytes of the big-endian magnitude of `value` (0 for zero).
std::size_t magnitude_length(mpz_srcptr value);

// Writes the big-endian magnitude of `value` into `out`, right-aligned and padded with zero
// bytes at the front. False, with nothing written, when `out` is shorter than
// magnitude_length(value).
bool write_magnitude(mpz_srcptr value, std::span<unsigned char> out);

// Length of the DER INTEGER element of a non-negative `value`.
std::size_t integer_element_length(mpz_srcptr value);

// Writes `value` (non-negative) as a DER INTEGER, its magnitude straight from GMP into the
// output, so that a secret number leaves no copy on the way.
void write_integer(der::Writer& writer, mpz_srcptr value);

}  // namespace kestrov::crypto
