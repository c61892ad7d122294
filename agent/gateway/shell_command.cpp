#include "agent/gateway/shell_command.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "agent/process_tree.hpp"

namespace orbitdesk::gateway {

struct ShellRunner::State {
    ProcessGroupHooks hooks;
    std::mutex mutex;
    std::condition_variable all_done;
    std::size_t waiting = 0;  // threads still collecting a run
    std::atomic<bool> closing = false;
};

namespace {

// What the keeper's report pipe carries: the shell's wait status once it has exited.
using ReportedStatus = int;

// Between fork and exec only async-signal-safe calls: the agent has other threads.
[[noreturn]] void exec_shell(const char* command, const char* folder) {
    ::setpgid(0, 0);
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

// The keeper: the shell's parent and a child subreaper, so that whatever the command leaves
// behind (even what calls setsid and whose parent exits) is adopted by it rather than by init and
// stays below it, where one walk of /proc finds it. It reports the shell's status, reaps the
// orphans it adopts, and lives until the agent has ended everything below it and kills it.
// Async-signal-safe calls only: it is forked from a process with threads and never execs.
[[noreturn]] void keep_shell(const char* command, const char* folder, int null_in, int out, int report) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    // Standard streams for the shell, the report pipe at 3, nothing else of the agent's (its
    // sockets would otherwise stay open as long as a keeper lives).
    ::dup2(null_in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::dup2(report, 3);
    ::close_range(4, ~0U, 0);
    const pid_t shell = ::fork();
    if (shell == 0) exec_shell(command, folder);
    // Only the shell and what it starts hold the output pipe, so the agent sees its end.
    ::close_range(STDIN_FILENO, STDERR_FILENO, 0);
    ReportedStatus status = 127 << 8;  // as when /bin/sh could not be started
    if (shell > 0) {
        while (::waitpid(shell, &status, 0) < 0 && errno == EINTR) {
        }
    }
    while (::write(3, &status, sizeof status) < 0 && errno == EINTR) {
    }
    ::close(3);
    while (true) {
        if (::waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) ::pause();
    }
}

int status_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void keep_output(ShellOutcome& outcome, const char* bytes, std::size_t count, std::size_t cap) {
    const std::size_t room = cap - std::min(cap, outcome.output.size());
    outcome.output.append(bytes, std::min(room, count));
    if (count > room) outcome.output_cut = true;
}

// Everything below the keeper, which adopts what loses its parent: killing a process hands its
// children to the keeper, and a process may fork between a walk and the kill, so walk again until
// none is left (bounded: a fork bomb cannot hold the call forever).
void end_everything_below(pid_t keeper) {
    for (int round = 0; round < 500; ++round) {
        auto below = agent::descendants_by_group({keeper})[keeper];
        std::erase_if(below,
                      [keeper](const agent::ProcessIdentity& process) { return process.pid == keeper; });
        if (below.empty()) return;
        agent::signal_processes(below, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Reads the command's output until the keeper reports the shell's exit (not until every
// grandchild closes the pipe), the time limit passes or the run is cancelled; output beyond the
// cap is read and dropped so the command never blocks on it. Then everything below the keeper is
// killed (what the shell left in the background, whatever called setsid) and the keeper with it.
ShellOutcome collect(pid_t keeper, int out, int report, const ShellLimits& limits,
                     const std::function<bool()>& cancelled) {
    ShellOutcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + limits.time_limit;
    char chunk[16 * 1024];
    bool open = true;
    std::optional<ReportedStatus> status;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || cancelled()) {
            outcome.timed_out = left.count() <= 0;
            break;
        }
        pollfd watch[2] = {{report, POLLIN, 0}, {open ? out : -1, POLLIN, 0}};
        if (::poll(watch, 2, static_cast<int>(std::min<long>(left.count(), 50))) <= 0) continue;
        if (watch[0].revents != 0) {
            ReportedStatus reported = 0;
            if (::read(report, &reported, sizeof reported) == sizeof reported) status = reported;
            break;  // the shell exited (or the keeper is gone)
        }
        if (watch[1].revents != 0) {
            const ssize_t n = ::read(out, chunk, sizeof chunk);
            if (n > 0) {
                keep_output(outcome, chunk, static_cast<std::size_t>(n), limits.output_cap);
            } else if (n == 0 || errno != EINTR) {
                open = false;
            }
        }
    }
    end_everything_below(keeper);
    // What the shell wrote just before it exited; bounded, as a writer outside the tree could
    // keep the pipe full forever.
    if (status && open) {
        ::fcntl(out, F_SETFL, O_NONBLOCK);
        ssize_t n = 0;
        while (!outcome.output_cut && (n = ::read(out, chunk, sizeof chunk)) > 0) {
            keep_output(outcome, chunk, static_cast<std::size_t>(n), limits.output_cap);
        }
    }
    ::kill(keeper, SIGKILL);
    while (::waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {
    }
    outcome.exit_code = status ? status_code(*status) : 128 + SIGKILL;
    return outcome;
}

}  // namespace

ShellRunner::ShellRunner(ProcessGroupHooks hooks) : state_(std::make_shared<State>()) {
    state_->hooks = std::move(hooks);
}

ShellRunner::~ShellRunner() {
    std::unique_lock lock(state_->mutex);
    state_->closing = true;
    state_->all_done.wait(lock, [this] { return state_->waiting == 0; });
}

std::function<void()> ShellRunner::run(const std::string& command, const std::filesystem::path& folder,
                                       ShellLimits limits, std::function<void(ShellOutcome)> done) {
    int output[2];
    int report[2];
    const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const bool have_output = null_in >= 0 && ::pipe2(output, O_CLOEXEC) == 0;
    if (!have_output || ::pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        if (null_in >= 0) ::close(null_in);
        if (have_output) {
            ::close(output[0]);
            ::close(output[1]);
        }
        ShellOutcome failed;
        failed.start_error = std::string("cannot create a pipe: ") + std::strerror(error);
        done(std::move(failed));
        return [] {};
    }
    std::unique_lock lock(state_->mutex);
    const pid_t keeper = state_->closing ? -1 : ::fork();
    if (keeper == 0) keep_shell(command.c_str(), folder.c_str(), null_in, output[1], report[1]);
    const int fork_error = errno;
    for (const int fd : {null_in, output[1], report[1]}) ::close(fd);
    if (keeper < 0) {
        lock.unlock();
        ::close(output[0]);
        ::close(report[0]);
        ShellOutcome failed;
        failed.start_error = state_->closing
                                 ? "the agent is stopping"
                                 : std::string("cannot start /bin/sh: ") + std::strerror(fork_error);
        done(std::move(failed));
        return [] {};
    }
    ::setpgid(keeper, keeper);  // also in the child: whichever runs first
    if (state_->hooks.started) state_->hooks.started(keeper);
    ++state_->waiting;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::thread([state = state_, keeper, out = output[0], report = report[0], limits, cancelled,
                 done = std::move(done)] {
        ShellOutcome outcome =
            collect(keeper, out, report, limits, [&] { return cancelled->load() || state->closing.load(); });
        ::close(out);
        ::close(report);
        if (state->hooks.ended) state->hooks.ended(keeper);
        done(std::move(outcome));
        std::lock_guard guard(state->mutex);
        --state->waiting;
        state->all_done.notify_all();
    }).detach();
    return [cancelled] { cancelled->store(true); };
}

}  // namespace orbitdesk::gateway
