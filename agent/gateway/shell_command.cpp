#include "agent/gateway/shell_command.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace orbitdesk::gateway {

struct ShellRunner::State {
    std::mutex mutex;
    std::condition_variable all_done;
    std::set<pid_t> groups;
    std::size_t waiting = 0;  // threads still collecting a run
    bool closing = false;
};

namespace {

// Between fork and exec only async-signal-safe calls: the agent has other threads.
[[noreturn]] void exec_shell(const char* command, const char* folder, int null_in, int out) {
    ::setpgid(0, 0);
    ::dup2(null_in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    if (::chdir(folder) != 0) ::_exit(126);
    ::close_range(3, ~0U, 0);
    ::execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
    ::_exit(127);
}

int status_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Reads the child's output until it exits (not until every grandchild closes the pipe) or the
// time limit passes; output beyond the cap is read and dropped so the child never blocks on it.
ShellOutcome collect(pid_t pid, int out, const ShellLimits& limits) {
    ShellOutcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + limits.time_limit;
    char chunk[16 * 1024];
    int status = 0;
    bool exited = false;
    bool open = true;
    while (!exited) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            outcome.timed_out = true;
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        pollfd watch{out, POLLIN, 0};
        const int ready = open ? ::poll(&watch, 1, static_cast<int>(std::min<long>(left.count(), 50))) : 0;
        if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (ready > 0) {
            const ssize_t n = ::read(out, chunk, sizeof chunk);
            if (n > 0) {
                const std::size_t room =
                    limits.output_cap - std::min(limits.output_cap, outcome.output.size());
                outcome.output.append(chunk, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
                if (static_cast<std::size_t>(n) > room) outcome.output_cut = true;
                continue;
            }
            if (n == 0 || errno != EINTR) open = false;
        }
        exited = ::waitpid(pid, &status, WNOHANG) == pid;
    }
    // What the shell wrote just before it exited.
    if (exited && open) {
        ::fcntl(out, F_SETFL, O_NONBLOCK);
        ssize_t n = 0;
        while ((n = ::read(out, chunk, sizeof chunk)) > 0) {
            const std::size_t room = limits.output_cap - std::min(limits.output_cap, outcome.output.size());
            outcome.output.append(chunk, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
            if (static_cast<std::size_t>(n) > room) outcome.output_cut = true;
        }
    }
    outcome.exit_code = status_code(status);
    return outcome;
}

}  // namespace

ShellRunner::ShellRunner() : state_(std::make_shared<State>()) {}

ShellRunner::~ShellRunner() {
    std::unique_lock lock(state_->mutex);
    state_->closing = true;
    for (const pid_t group : state_->groups) ::kill(-group, SIGKILL);
    state_->all_done.wait(lock, [this] { return state_->waiting == 0; });
}

std::function<void()> ShellRunner::run(const std::string& command, const std::filesystem::path& folder,
                                       ShellLimits limits, std::function<void(ShellOutcome)> done) {
    int pipe_ends[2];
    const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_in < 0 || ::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        if (null_in >= 0) ::close(null_in);
        ShellOutcome failed;
        failed.start_error = std::string("cannot create a pipe: ") + std::strerror(errno);
        done(std::move(failed));
        return [] {};
    }
    std::unique_lock lock(state_->mutex);
    const pid_t pid = state_->closing ? -1 : ::fork();
    if (pid == 0) exec_shell(command.c_str(), folder.c_str(), null_in, pipe_ends[1]);
    const int fork_error = errno;
    ::close(null_in);
    ::close(pipe_ends[1]);
    if (pid < 0) {
        lock.unlock();
        ::close(pipe_ends[0]);
        ShellOutcome failed;
        failed.start_error = state_->closing
                                 ? "the agent is stopping"
                                 : std::string("cannot start /bin/sh: ") + std::strerror(fork_error);
        done(std::move(failed));
        return [] {};
    }
    ::setpgid(pid, pid);  // also in the child: whichever runs first
    state_->groups.insert(pid);
    ++state_->waiting;
    std::thread([state = state_, pid, out = pipe_ends[0], limits, done = std::move(done)] {
        ShellOutcome outcome = collect(pid, out, limits);
        ::close(out);
        {
            std::lock_guard guard(state->mutex);
            state->groups.erase(pid);
        }
        done(std::move(outcome));
        std::lock_guard guard(state->mutex);
        --state->waiting;
        state->all_done.notify_all();
    }).detach();
    return [weak = std::weak_ptr<State>(state_), pid] {
        if (auto state = weak.lock()) {
            std::lock_guard guard(state->mutex);
            if (state->groups.contains(pid)) ::kill(-pid, SIGKILL);
        }
    };
}

}  // namespace orbitdesk::gateway
