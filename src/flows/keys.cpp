/*
 * Ends both key commands with the same fixed error, before the configuration or the arguments are
 * looked at.
 */
#include "flows.hpp"

#include "flows/common.hpp"

namespace kestrov {

Outcome<void> run_keygen(const ConfigPath& /*config_file*/, const Keygen& /*args*/) {
  return stop(error_message("not built yet"));
}


Outcome<void> run_pubkey(const ConfigPath& /*config_file*/, const Pubkey& /*args*/) {
  return stop(error_message("not built yet"));
}

}  // namespace kestrov
