#include "agent/servers/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace orbitdesk::agent::servers {

namespace {

struct Pipe {
    std::array<int, 2> fds{-1, -1};
    ~Pipe() {
        for (const int fd : fds) {
            if (fd >= 0) ::close(fd);
        }
    }
    int take(int index) { return std::exchange(fds[static_cast<std::size_t>(index)], -1); }
};

bool open_pipe(Pipe& pipe) { return ::pipe2(pipe.fds.data(), O_CLOEXEC) == 0; }

void make_non_blocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

Result<SpawnedChild> spawn_in_own_group(const LaunchSpec& spec) {
    using R = Result<SpawnedChild>;
    Pipe in, out, err;
    if (!open_pipe(in) || !open_pipe(out) || !open_pipe(err)) {
        return R::failure(std::string("cannot create pipes: ") + std::strerror(errno));
    }

    const std::string program = spec.program.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : spec.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    env_text.reserve(spec.env.size());
    for (const auto& [name, value] : spec.env) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, in.fds[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
    // Nothing else of ours may leak into a server: not the listening socket, not the watchdog pipe.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!spec.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.working_dir.c_str());
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);  // the agent ignores SIGPIPE; servers must not
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return R::failure(std::strerror(spawned));

    SpawnedChild child;
    child.pid = pid;
    child.stdin_fd = in.take(1);
    child.stdout_fd = out.take(0);
    child.stderr_fd = err.take(0);
    for (const int fd : {child.stdin_fd, child.stdout_fd, child.stderr_fd}) make_non_blocking(fd);
    return R::success(child);
}

ExitStatus decode_wait_status(int status) {
    ExitStatus exit;
    if (WIFEXITED(status)) exit.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
    return exit;
}

std::string describe_exit(const ExitStatus& status) {
    if (!status.ended.empty()) return status.ended;
    if (status.signal) {
        const char* name = ::sigabbrev_np(*status.signal);
        return "signal " + (name ? "SIG" + std::string(name) : std::to_string(*status.signal));
    }
    return "code " + std::to_string(status.code.value_or(-1));
}

}  // namespace orbitdesk::agent::servers
