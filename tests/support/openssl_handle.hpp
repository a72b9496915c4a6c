// Owning handles for the OpenSSL objects that the tests, fuzz targets and benchmark use as the
// independent judge of our crypto (the tool itself does not use OpenSSL).
#pragma once

#include <memory>

namespace kestrov::testing_support {

// Deleter that hands an OpenSSL object back to the library's free function.
template <auto free_function>
struct FreeWith {
  template <class T>
  void operator()(T* object) const {
    free_function(object);
  }
};

// std::unique_ptr<EVP_PKEY, FreeWith<EVP_PKEY_free>> as OpensslHandle<EVP_PKEY, EVP_PKEY_free>.
template <class T, auto free_function>
using OpensslHandle = std::unique_ptr<T, FreeWith<free_function>>;

}  // namespace kestrov::testing_support
