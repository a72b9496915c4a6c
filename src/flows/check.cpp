#include "flows.hpp"

#include "flows/common.hpp"

namespace kestrov {

Outcome<void> run_check(const ConfigPath& /*config_file*/, const Check& /*args*/) {
  return stop(error_message("not built yet"));
}

}  // namespace kestrov
