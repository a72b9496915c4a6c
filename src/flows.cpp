/*
 * Both flows read the configuration first, so an error in it is what the caller gets; with a
 * readable one, each ends in its own fixed error message.
 */
#include "flows.hpp"

#include "utils/config.hpp"

namespace kestrov {

Outcome<void> run_sign(const std::optional<std::string>& config_file, const Sign& sign) {
  (void)sign;
  auto config = utils::read_config(config_file);
  if (!config) return std::unexpected(Stop{config.error()});
  return std::unexpected(Stop{error_message("Signing is not built yet")});
}

Outcome<void> run_template(const std::optional<std::string>& config_file, const Template& templ) {
  (void)templ;
  auto config = utils::read_config(config_file);
  if (!config) return std::unexpected(Stop{config.error()});
  return std::unexpected(Stop{error_message("Generating templates is not built yet")});
}

}  // namespace kestrov
