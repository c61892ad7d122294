#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace orbitdesk::agent::servers::test {

inline const std::filesystem::path kHostedServer =
    std::filesystem::path(ORBITDESK_SOURCE_DIR) / "tests/agent_servers/fixtures/hosted_mcp_server.mjs";

// The hosted fixture server run with node on a free loopback port, for as long as this lives.
class HostedFixture {
public:
    explicit HostedFixture(std::vector<std::string> args) {
        stderr_path_ =
            std::filesystem::temp_directory_path() /
            ("hosted-fixture-" + std::to_string(::getpid()) + "-" + std::to_string(++count()) + ".err");
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::vector<std::string> argv_text{"node", kHostedServer.string()};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& arg : argv_text) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int spawned = ::posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            throw std::runtime_error("node could not be started");
        }
        // Node loads the SDK slowly on a busy machine.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{out[0], POLLIN, 0};
            if (::poll(&ready, 1, 500) <= 0) continue;
            char buffer[256];
            const ssize_t got = ::read(out[0], buffer, sizeof buffer);
            if (got <= 0) break;
            line.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(out[0]);
        if (line.rfind("listening ", 0) != 0)
            throw std::runtime_error("the hosted fixture did not start: " + line);
        port_ = std::stoi(line.substr(10));
    }
    ~HostedFixture() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        std::error_code ignored;
        std::filesystem::remove(stderr_path_, ignored);
    }
    HostedFixture(const HostedFixture&) = delete;
    HostedFixture& operator=(const HostedFixture&) = delete;

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string url(const std::string& scheme, const std::string& path) const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    [[nodiscard]] std::string stderr_text() const {
        std::ifstream file(stderr_path_);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

private:
    static int& count() {
        static int made = 0;
        return made;
    }
    pid_t pid_ = -1;
    int port_ = 0;
    std::filesystem::path stderr_path_;
};

}  // namespace orbitdesk::agent::servers::test
