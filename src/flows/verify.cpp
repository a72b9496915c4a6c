/*
 * Ends verify with a fixed error, reading neither parameter.
 */
#include "flows.hpp"

#include "flows/common.hpp"

namespace kestrov {

Outcome<void> run_verify(const ConfigPath& /*config_file*/, const Verify& /*args*/) {
  return stop(error_message("not built yet"));
}

}  // namespace kestrov
