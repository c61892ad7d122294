#pragma once

#include <string>
#include <vector>

namespace orbitdesk::launch_args {

// The argument list as logged: ["a", "b"], each element quoted and escaped, API-key links redacted.
std::string render_launch_arguments(const std::vector<std::string>& arguments);

}  // namespace orbitdesk::launch_args
