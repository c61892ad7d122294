#include "agent/servers/search_path.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <set>

#include "common/utf8.hpp"

extern char** environ;

namespace orbitdesk::agent::servers {

namespace {

constexpr std::string_view kStartMarker = "__ORBITDESK_PATH_START__";
constexpr std::string_view kEndMarker = "__ORBITDESK_PATH_END__";

// Splits "v18.2.0" into numbers so that v10 sorts after v9.
std::vector<int> version_numbers(std::string_view name) {
    std::vector<int> numbers;
    int current = -1;
    for (const char c : name) {
        if (c >= '0' && c <= '9') {
            current = (current < 0 ? 0 : current * 10) + (c - '0');
        } else if (current >= 0) {
            numbers.push_back(current);
            current = -1;
        }
    }
    if (current >= 0) numbers.push_back(current);
    return numbers;
}

std::optional<std::string> newest_nvm_node_bin(const std::filesystem::path& home) {
    std::error_code error;
    std::optional<std::filesystem::path> newest;
    for (const auto& entry : std::filesystem::directory_iterator(home / ".nvm/versions/node", error)) {
        if (!std::filesystem::is_directory(entry.path() / "bin", error)) continue;
        if (!newest || version_numbers(newest->filename().string()) <
                           version_numbers(entry.path().filename().string())) {
            newest = entry.path();
        }
    }
    if (!newest) return std::nullopt;
    return (*newest / "bin").string();
}

bool is_executable_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> login_shell_path(const std::filesystem::path& shell,
                                            std::chrono::milliseconds limit) {
    std::array<int, 2> out{};
    if (::pipe2(out.data(), O_CLOEXEC) != 0) return std::nullopt;
    const std::string script =
        "printf '%s%s%s' '" + std::string(kStartMarker) + "' \"$PATH\" '" + std::string(kEndMarker) + "'";
    const std::string shell_text = shell.string();
    std::array<char*, 4> argv{const_cast<char*>(shell_text.c_str()), const_cast<char*>("-ilc"),
                              const_cast<char*>(script.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // A profile may leave something running: it must not hold the agent's socket.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Its own group, so that a hanging shell and whatever its profile started can be killed.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, shell_text.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return std::nullopt;
    }

    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool finished = false;
    while (!finished) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd watch{out[0], POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        std::array<char, 4096> buffer{};
        const ssize_t got = ::read(out[0], buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            finished = true;
        } else if (text.size() < 1024 * 1024) {
            text.append(buffer.data(), static_cast<std::size_t>(got));
        }
    }
    ::close(out[0]);
    ::kill(-pid, SIGKILL);  // a profile may leave something behind; the shell is done either way
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!finished) return std::nullopt;

    const auto start = text.rfind(kStartMarker);
    if (start == std::string::npos) return std::nullopt;
    const auto value_start = start + kStartMarker.size();
    const auto end = text.find(kEndMarker, value_start);
    if (end == std::string::npos) return std::nullopt;
    std::string value = text.substr(value_start, end - value_start);
    if (value.empty() || !is_valid_utf8(value)) return std::nullopt;
    return value;
}

std::vector<std::string> user_tool_folders(const std::filesystem::path& home) {
    std::vector<std::filesystem::path> candidates;
    if (!home.empty()) {
        candidates.push_back(home / ".local/bin");
        candidates.push_back(home / ".volta/bin");
        if (auto nvm = newest_nvm_node_bin(home)) candidates.emplace_back(*nvm);
        candidates.push_back(home / ".asdf/shims");
        candidates.push_back(home / ".local/share/mise/shims");
    }
    candidates.emplace_back("/usr/local/bin");
    candidates.emplace_back("/opt/homebrew/bin");
    std::vector<std::string> existing;
    for (const auto& folder : candidates) {
        std::error_code error;
        if (std::filesystem::is_directory(folder, error)) existing.push_back(folder.string());
    }
    return existing;
}

std::string join_search_path(const std::vector<std::string>& parts) {
    std::set<std::string, std::less<>> seen;
    std::string joined;
    for (const auto& part : parts) {
        std::string_view rest = part;
        while (true) {
            const auto colon = rest.find(':');
            const std::string_view folder = rest.substr(0, colon);
            if (!folder.empty() && seen.insert(std::string(folder)).second) {
                if (!joined.empty()) joined += ':';
                joined += folder;
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return joined;
}

std::optional<std::filesystem::path> find_executable(std::string_view command, std::string_view search_path) {
    if (command.empty()) return std::nullopt;
    if (command.find('/') != std::string_view::npos) {
        if (is_executable_file(std::filesystem::path(command))) return std::filesystem::path(command);
        return std::nullopt;
    }
    while (true) {
        const auto colon = search_path.find(':');
        const std::string_view folder = search_path.substr(0, colon);
        if (!folder.empty()) {
            auto candidate = std::filesystem::path(folder) / command;
            if (is_executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        search_path.remove_prefix(colon + 1);
    }
}

}  // namespace orbitdesk::agent::servers
