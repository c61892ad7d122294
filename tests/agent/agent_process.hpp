#pragma once

#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/process.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ws_test_client.hpp"

namespace orbitdesk::agent {

inline const std::filesystem::path kAgentExecutable =
    std::filesystem::path(ORBITDESK_BINARY_DIR) / "orbitdesk-edge-sidecar";

struct ProcessSetup {
    bool with_launch_token = true;
    std::optional<int> open_files_limit{};  // started through the shell's ulimit -n
    // Variables set (or removed, with nullopt) in the child's environment only.
    std::map<std::string, std::optional<std::string>> environment{};
    std::optional<std::filesystem::path> working_dir{};
};

// The built executable run as a child process, its standard output and error read line by line.
class AgentProcess {
public:
    explicit AgentProcess(std::vector<std::string> args, ProcessSetup setup = {})
        : output_(io_), child_(start(std::move(args), setup, output_, io_)) {}

    ~AgentProcess() {
        if (child_.running()) {
            ::kill(child_.id(), SIGKILL);
            child_.wait();
        }
    }

    // The port from the "listening on 127.0.0.1:PORT" line; throws when it does not come.
    std::uint16_t wait_for_port() {
        static const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
        for (;;) {
            auto line = read_line();
            if (!line) throw std::runtime_error("the agent printed no listening line:\n" + text_);
            std::smatch match;
            if (std::regex_search(*line, match, listening)) {
                return static_cast<std::uint16_t>(std::stoi(match[1]));
            }
        }
    }

    void signal(int number) { ::kill(child_.id(), number); }
    [[nodiscard]] bool running() { return child_.running(); }
    [[nodiscard]] pid_t pid() const { return child_.id(); }

    // The next line that matches, or nothing when the output ends first.
    std::optional<std::string> wait_for_line(const std::regex& pattern) {
        while (auto line = read_line()) {
            if (std::regex_search(*line, pattern)) return line;
        }
        return std::nullopt;
    }

    // The exit code once the process ended within the wait, else nothing.
    std::optional<int> wait_for_exit(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (child_.running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (child_.running()) return std::nullopt;
        child_.wait();
        return child_.exit_code();
    }

    // Everything printed so far and up to the end of the output.
    std::string all_output() {
        while (read_line()) {
        }
        return text_;
    }

private:
    static boost::process::child start(std::vector<std::string> args, const ProcessSetup& setup,
                                       boost::process::async_pipe& output, boost::asio::io_context& io) {
        auto env = boost::this_process::environment();
        env.erase("ORBITDESK_AGENT_TOKEN");
        if (setup.with_launch_token) env["ORBITDESK_AGENT_TOKEN"] = kTestLaunchToken;
        for (const auto& [name, value] : setup.environment) {
            if (value) {
                env[name] = *value;
            } else {
                env.erase(name);
            }
        }
        if (setup.open_files_limit) {
            args.insert(
                args.begin(),
                {"-c", "ulimit -n " + std::to_string(*setup.open_files_limit) + " && exec \"$0\" \"$@\"",
                 kAgentExecutable.string()});
            return boost::process::child("/bin/sh", boost::process::args(std::move(args)), env,
                                         (boost::process::std_out & boost::process::std_err) > output,
                                         boost::process::std_in < boost::process::null, io);
        }
        const std::string start_dir = setup.working_dir.value_or(std::filesystem::current_path()).string();
        return boost::process::child(kAgentExecutable.string(), boost::process::args(std::move(args)), env,
                                     boost::process::start_dir(start_dir),
                                     (boost::process::std_out & boost::process::std_err) > output,
                                     boost::process::std_in < boost::process::null, io);
    }

    std::optional<std::string> read_line() {
        bool done = false;
        boost::system::error_code result;
        boost::asio::async_read_until(output_, buffer_, '\n',
                                      [&](boost::system::error_code error, std::size_t) {
                                          result = error;
                                          done = true;
                                      });
        io_.restart();
        io_.run_for(std::chrono::seconds(10));
        if (!done || result) {
            if (!done) output_.cancel();
            io_.restart();
            io_.poll();
            return std::nullopt;
        }
        std::istream in(&buffer_);
        std::string line;
        std::getline(in, line);
        text_ += line + "\n";
        return line;
    }

    boost::asio::io_context io_;
    boost::process::async_pipe output_;
    boost::asio::streambuf buffer_;
    std::string text_;
    boost::process::child child_;
};

}  // namespace orbitdesk::agent
