#include "commands/shell_commands.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/utf8.hpp"
#include "launch_args/launch_arguments.hpp"
#include "logging/shell_log.hpp"
#include "sidecar/sidecar_port.hpp"

namespace orbitdesk::commands {

namespace {

using json = CommandValue;

Result<json> get_env_var(const CommandCall& call, const EnvLookup& env) {
    std::string name = call.string_arg("name");
    logging::shell_log().info("Getting environment variable: {}", name);
    std::optional<std::string> value = env(name);
    if (value && is_valid_utf8(*value)) {
        logging::shell_log().info("Environment variable {} = {}", name, *value);
        return Result<json>::success(*value);
    }
    logging::shell_log().info("Environment variable {} not found", name);
    return Result<json>::success(nullptr);
}

Result<json> get_cli_args(const CommandCall& call) {
    logging::shell_log().info("Retrieving command-line arguments");
    return Result<json>::success(launch_args::to_utf8_arguments(call.app.launch_args()));
}

Result<json> get_current_working_directory(const CommandCall&) {
    logging::shell_log().info("Getting current working directory");
    std::string buffer(256, '\0');
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            std::string error = std::strerror(errno);
            logging::shell_log().error("Failed to get current working directory: {}", error);
            return Result<json>::failure(error);
        }
        buffer.resize(buffer.size() * 2);
    }
    std::string directory = to_valid_utf8(buffer.c_str());
    logging::shell_log().info("Current working directory: {}", directory);
    return Result<json>::success(directory);
}

Result<json> open_devtools(const CommandCall& call) {
    logging::shell_log().info("Opening devtools on the left side");
    Status opened = call.window->open_devtools();
    if (!opened) return Result<json>::failure(opened.error());
    return Result<json>::success(nullptr);
}

Result<json> choose_folder(const CommandCall& call) {
    // The title is optional: anything but a string leaves the default.
    const auto title = call.args.find("title");
    const std::string shown = title != call.args.end() && title->is_string()
                                  ? to_valid_utf8(title->get<std::string>())
                                  : "Choose a folder";
    auto chosen = call.window->choose_folder(shown);
    if (!chosen) {
        logging::shell_log().error("The folder chooser failed: {}", chosen.error());
        return Result<json>::failure(chosen.error());
    }
    if (!chosen.value()) return Result<json>::success(nullptr);
    // A path that is not UTF-8 cannot travel to the page as it is; it would name another folder.
    if (!is_valid_utf8(*chosen.value()))
        return Result<json>::failure("the chosen folder's name is not UTF-8");
    return Result<json>::success(*chosen.value());
}

}  // namespace

void add_shell_commands(CommandTable& table, EnvLookup env) {
    table.add({.name = "get_env_var",
               .body = [env](const CommandCall& call) { return get_env_var(call, env); },
               .string_args = {"name"}});
    table.add({.name = "get_cli_args", .body = get_cli_args});
    table.add({.name = "get_current_working_directory", .body = get_current_working_directory});
    table.add({.name = "get_websocket_port",
               .body = [](const CommandCall&) { return Result<json>::success(sidecar::kSidecarPort); }});
    table.add({.name = "open_devtools", .body = open_devtools, .needs_window = true});
    table.add({.name = "choose_folder", .body = choose_folder, .needs_window = true});
}

}  // namespace orbitdesk::commands
