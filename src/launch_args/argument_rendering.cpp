#include "launch_args/argument_rendering.hpp"

#include "common/log_text.hpp"
#include "launch_args/api_key_link.hpp"

namespace orbitdesk::launch_args {

std::string render_launch_arguments(const std::vector<std::string>& arguments) {
    std::string rendered = "[";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) {
            rendered += ", ";
        }
        rendered += '"';
        rendered += escape_for_log(redact_argument(arguments[i]));
        rendered += '"';
    }
    rendered += ']';
    return rendered;
}

}  // namespace orbitdesk::launch_args
