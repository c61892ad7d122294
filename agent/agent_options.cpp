#include "agent/agent_options.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace orbitdesk::agent {

namespace {

constexpr const char* kAppDataFolder = "com.orbitdesk.edge";

Result<std::uint16_t> parse_port(std::string_view text) {
    unsigned value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end || value > 65535) {
        return Result<std::uint16_t>::failure("invalid port \"" + std::string(text) +
                                              "\": expected a number from 0 to 65535");
    }
    return Result<std::uint16_t>::success(static_cast<std::uint16_t>(value));
}

std::optional<std::string> non_empty(std::optional<std::string> value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

}  // namespace

Result<std::filesystem::path> default_data_dir(const EnvLookup& env) {
    auto base = user_base_dir(env, "XDG_DATA_HOME", std::filesystem::path(".local") / "share");
    if (!base) return Result<std::filesystem::path>::failure(base.error() + " (use --data-dir)");
    return Result<std::filesystem::path>::success(base.value() / kAppDataFolder / "agent");
}

Result<AgentOptions> parse_agent_options(std::span<const std::string_view> args, const EnvLookup& env) {
    using R = Result<AgentOptions>;
    AgentOptions options;
    std::optional<std::filesystem::path> data_dir;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.show_help = true;
            continue;
        }
        std::string_view name = arg;
        std::optional<std::string_view> value;
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        if (name != "--port" && name != "--keys-file" && name != "--data-dir" && name != "--allow-origin") {
            return R::failure("unknown argument \"" + std::string(arg) + "\"");
        }
        if (!value) {
            if (i + 1 >= args.size()) return R::failure("missing value after " + std::string(name));
            value = args[++i];
        }
        if (name == "--port") {
            auto port = parse_port(*value);
            if (!port) return R::failure(port.error());
            options.port = port.value();
        } else if (value->empty()) {
            return R::failure("empty value for " + std::string(name));
        } else if (name == "--keys-file") {
            options.keys_file = std::filesystem::path(*value);
        } else if (name == "--allow-origin") {
            options.allowed_origins.emplace_back(*value);
        } else {
            data_dir = std::filesystem::path(*value);
        }
    }
    if (!options.keys_file) {
        if (auto from_env = non_empty(env(kKeysFileEnv)))
            options.keys_file = std::filesystem::path(*from_env);
    }
    options.launch_token = non_empty(env(kLaunchTokenEnv));
    options.ai_client_folders = ai_client_folders_from(env);
    if (data_dir) {
        options.data_dir = *data_dir;
    } else if (!options.show_help) {
        auto fallback = default_data_dir(env);
        if (!fallback) return R::failure(fallback.error());
        options.data_dir = fallback.value();
    }
    return R::success(std::move(options));
}

std::string agent_usage() {
    return "Usage: orbitdesk-edge-sidecar [--port N] [--keys-file PATH] [--data-dir PATH]\n"
           "                              [--allow-origin ORIGIN]...\n"
           "  --port N          port on 127.0.0.1 to listen on (default 9528; 0 picks a free port)\n"
           "  --keys-file PATH  JSON object from API key to account name; only these keys sign in\n"
           "                    (default: $ORBITDESK_AGENT_KEYS_FILE; without one any non-empty key)\n"
           "  --data-dir PATH   folder of the agent's files\n"
           "                    (default: $XDG_DATA_HOME/com.orbitdesk.edge/agent or\n"
           "                    $HOME/.local/share/com.orbitdesk.edge/agent)\n"
           "  --allow-origin ORIGIN  without a launch token ($ORBITDESK_AGENT_TOKEN), a page of this\n"
           "                    origin (e.g. http://localhost:1440) may connect; repeatable\n";
}

void erase_launch_token_from_environment() {
    const std::string prefix = std::string(kLaunchTokenEnv) + "=";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) == 0) {
            char* value = *entry + prefix.size();
            ::explicit_bzero(value, std::strlen(value));
        }
    }
    ::unsetenv(kLaunchTokenEnv);
}

}  // namespace orbitdesk::agent
