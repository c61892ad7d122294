#include "agent/servers/server_environment.hpp"

#include <unistd.h>

#include <vector>

#include "agent/servers/search_path.hpp"

namespace orbitdesk::agent::servers {

ServerEnvironment build_server_environment(const std::map<std::string, std::string>& agent_env,
                                           std::chrono::milliseconds login_shell_limit) {
    ServerEnvironment environment;
    environment.variables = agent_env;
    const auto lookup = [&agent_env](const char* name) {
        const auto found = agent_env.find(name);
        return found == agent_env.end() ? std::string() : found->second;
    };
    // A relative HOME would make the servers' working folder and tool folders relative to ours.
    if (const std::filesystem::path home = lookup("HOME"); home.is_absolute()) environment.home = home;

    std::vector<std::string> parts;
    const std::string shell = lookup("SHELL");
    if (login_shell_limit.count() > 0 && !shell.empty() && std::filesystem::path(shell).is_absolute()) {
        if (auto login_path = login_shell_path(shell, login_shell_limit)) parts.push_back(*login_path);
    }
    parts.push_back(lookup("PATH"));
    for (auto& folder : user_tool_folders(environment.home)) parts.push_back(std::move(folder));
    environment.variables["PATH"] = join_search_path(parts);
    return environment;
}

std::map<std::string, std::string> current_environment() {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        variables.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return variables;
}

}  // namespace orbitdesk::agent::servers
