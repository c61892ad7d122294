#pragma once

#include <signal.h>
#include <sys/types.h>

#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/io.hpp>
#include <boost/process/pipe.hpp>
#include <boost/process/search_path.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../support/log_capture.hpp"
#include "../support/scoped_env.hpp"
#include "../support/temp_dir.hpp"
#include "sidecar/output_relay.hpp"

namespace orbitdesk::test {

inline std::filesystem::path fixture(const std::string& name) {
    return std::filesystem::path(ORBITDESK_SOURCE_DIR) / "tests/sidecar/fixtures" / name;
}

using testing::LogCapture;

// A thread-safe relay sink that tests can wait on.
class RelayCapture {
public:
    sidecar::RelaySink sink() {
        return [state = state_](std::string_view text) {
            {
                const std::lock_guard lock(state->mutex);
                state->lines.emplace_back(text);
            }
            state->changed.notify_all();
        };
    }
    std::vector<std::string> lines() const {
        const std::lock_guard lock(state_->mutex);
        return state_->lines;
    }
    // Waits until a relayed line satisfies `match`; returns it.
    template <typename Match>
    std::optional<std::string> wait_for(Match match,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(state_->mutex);
        std::optional<std::string> found;
        state_->changed.wait_for(lock, timeout, [&] {
            for (const auto& line : state_->lines) {
                if (match(line)) {
                    found = line;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    bool wait_for_count(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, timeout, [&] { return state_->lines.size() >= count; });
    }
    std::optional<std::string> wait_for_prefix(const std::string& prefix,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return wait_for([&](const std::string& line) { return line.rfind(prefix, 0) == 0; }, timeout);
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> lines;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline void install_executable(const std::filesystem::path& source, const std::filesystem::path& target) {
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(target, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
}

inline bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0; }

// Runs the system's python3 as a throw-away user (the tests run as root): another user on this machine.
inline std::vector<std::string> as_another_user() {
    return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3"};
}

// A helper process started by the test itself (a listener or a client), killed at the end.
class HelperProcess {
public:
    // `launcher`, when given, runs the interpreter (its program first, then its arguments).
    HelperProcess(const std::filesystem::path& script, std::vector<std::string> args,
                  const std::string& ready_line, std::vector<std::string> launcher = {}) {
        args.insert(args.begin(), script.string());
        std::filesystem::path program = boost::process::search_path("python3");
        if (!launcher.empty()) {
            program = launcher.front();
            args.insert(args.begin(), launcher.begin() + 1, launcher.end());
        }
        process_ =
            boost::process::child(program, boost::process::args(args), boost::process::std_out > output_,
                                  boost::process::std_in < boost::process::null);
        std::string line;
        while (std::getline(output_, line) && line != ready_line) {
        }
        ready_ = line == ready_line;
    }
    ~HelperProcess() {
        std::error_code ignored;
        if (process_.running(ignored)) process_.terminate(ignored);
    }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    bool ready() const { return ready_; }
    pid_t pid() const { return process_.id(); }
    // True once the process has ended (reaped), waiting up to the time-out.
    bool ended_within(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::error_code ec;
        while (process_.running(ec) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return !process_.running(ec);
    }

private:
    boost::process::ipstream output_;
    boost::process::child process_;
    bool ready_ = false;
};

// True once the process is gone altogether (ended and reaped), waiting up to the time-out.
inline bool vanished_within(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (process_exists(pid) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !process_exists(pid);
}

}  // namespace orbitdesk::test
