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
    ProcessGroupHooks hooks;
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
    // The agent ignores SIGPIPE and its threads may block signals; both would pass to the
    // command through exec (`yes | head` would then complain of a broken pipe).
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigemptyset(&default_action.sa_mask);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        ::sigaction(signal_number, &default_action, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
    ::_exit(127);
}

int status_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Whether the shell has exited, without reaping it: while it is a zombie its id cannot be reused,
// so the group can still be killed safely.
bool has_exited(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

void keep_output(ShellOutcome& outcome, const char* bytes, std::size_t count, std::size_t cap) {
    const std::size_t room = cap - std::min(cap, outcome.output.size());
    outcome.output.append(bytes, std::min(room, count));
    if (count > room) outcome.output_cut = true;
}

// Reads the child's output until it exits (not until every grandchild closes the pipe) or the
// time limit passes; output beyond the cap is read and dropped so the child never blocks on it.
// Then the whole group is killed (what the shell left in the background goes with it) and the
// shell is reaped.
ShellOutcome collect(pid_t pid, int out, const ShellLimits& limits) {
    ShellOutcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + limits.time_limit;
    char chunk[16 * 1024];
    bool open = true;
    while (!has_exited(pid)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            outcome.timed_out = true;
            break;
        }
        pollfd watch{out, POLLIN, 0};
        const int ready = open ? ::poll(&watch, 1, static_cast<int>(std::min<long>(left.count(), 50))) : 0;
        if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (ready > 0) {
            const ssize_t n = ::read(out, chunk, sizeof chunk);
            if (n > 0) {
                keep_output(outcome, chunk, static_cast<std::size_t>(n), limits.output_cap);
                continue;
            }
            if (n == 0 || errno != EINTR) open = false;
        }
    }
    ::kill(-pid, SIGKILL);
    // What the shell wrote just before it exited; bounded, as a writer outside the group could
    // keep the pipe full forever.
    if (!outcome.timed_out && open) {
        ::fcntl(out, F_SETFL, O_NONBLOCK);
        ssize_t n = 0;
        while (!outcome.output_cut && (n = ::read(out, chunk, sizeof chunk)) > 0) {
            keep_output(outcome, chunk, static_cast<std::size_t>(n), limits.output_cap);
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.exit_code = status_code(status);
    return outcome;
}

}  // namespace

ShellRunner::ShellRunner(ProcessGroupHooks hooks) : state_(std::make_shared<State>()) {
    state_->hooks = std::move(hooks);
}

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
    if (state_->hooks.started) state_->hooks.started(pid);
    state_->groups.insert(pid);
    ++state_->waiting;
    std::thread([state = state_, pid, out = pipe_ends[0], limits, done = std::move(done)] {
        ShellOutcome outcome = collect(pid, out, limits);
        ::close(out);
        {
            std::lock_guard guard(state->mutex);
            state->groups.erase(pid);
        }
        if (state->hooks.ended) state->hooks.ended(pid);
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
