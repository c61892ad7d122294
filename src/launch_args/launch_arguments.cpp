#include "launch_args/launch_arguments.hpp"

#include <errno.h>

#include <fstream>
#include <iterator>

#include "common/log_text.hpp"
#include "common/utf8.hpp"
#include "launch_args/api_key_link.hpp"
#include "launch_args/argument_rendering.hpp"
#include "logging/shell_log.hpp"

namespace orbitdesk::launch_args {

std::vector<std::string> read_process_arguments(std::string_view cmdline_file) {
    std::ifstream file{std::string(cmdline_file), std::ios::binary};
    const std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Each argument ends with a NUL; an unterminated tail (a rewritten argument area) still counts.
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find('\0', start);
        if (end == std::string::npos) {
            arguments.emplace_back(content.substr(start));
            break;
        }
        arguments.emplace_back(content.substr(start, end - start));
        start = end + 1;
    }
    if (arguments.empty()) {
        // Without /proc the list still begins with the executable, as callers rely on.
        arguments.emplace_back(program_invocation_name);
    }
    return arguments;
}

std::vector<std::string> to_utf8_arguments(const std::vector<std::string>& raw_arguments) {
    std::vector<std::string> arguments;
    arguments.reserve(raw_arguments.size());
    for (const std::string& raw : raw_arguments) {
        arguments.push_back(to_valid_utf8(raw));
    }
    return arguments;
}

void log_launch_arguments(const std::vector<std::string>& arguments) {
    logging::shell_log().info("🔍 CLI ARGS: {}", render_launch_arguments(arguments));
    for (const std::string& argument : arguments) {
        if (const auto key = api_key_in_link(argument)) {
            logging::shell_log().info("🔑 API KEY DETECTED: {}", escape_for_log(redact_api_key(*key)));
        }
    }
    logging::shell_log().info("🔗 Deep link processing will be handled by frontend via CLI args");
}

}  // namespace orbitdesk::launch_args
