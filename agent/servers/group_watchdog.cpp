#include "agent/servers/group_watchdog.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>

#include "agent/process_tree.hpp"

namespace orbitdesk::agent::servers {

namespace {

[[noreturn]] void watch(int read_fd) {
    ::prctl(PR_SET_NAME, "orbitdesk-watch", 0, 0, 0);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(signal_number, SIG_IGN);
    // Nothing but the pipe: no listening socket, no terminal output to hold open.
    if (read_fd > 0) ::close_range(0, static_cast<unsigned>(read_fd) - 1, 0);
    ::close_range(static_cast<unsigned>(read_fd) + 1, ~0U, 0);

    std::set<pid_t> groups;
    std::string pending;
    std::array<char, 512> buffer{};
    while (true) {
        const ssize_t got = ::read(read_fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(buffer.data(), static_cast<std::size_t>(got));
        std::size_t newline = 0;
        while ((newline = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            if (line.size() < 2) continue;
            const long group = std::strtol(line.c_str() + 1, nullptr, 10);
            if (group <= 1) continue;
            if (line[0] == '+') groups.insert(static_cast<pid_t>(group));
            if (line[0] == '-') groups.erase(static_cast<pid_t>(group));
        }
    }
    // The servers still run (only the agent is gone), so a process that left its server's group
    // is still found below a member of it.
    const auto descendants = descendants_by_group(groups);
    for (const pid_t group : groups) ::kill(-group, SIGKILL);
    for (const auto& [group, processes] : descendants) signal_processes(processes, SIGKILL);
    ::_exit(0);
}

}  // namespace

std::unique_ptr<GroupWatchdog> GroupWatchdog::start() {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) return nullptr;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return nullptr;
    }
    if (pid == 0) {
        ::close(fds[1]);
        watch(fds[0]);
    }
    ::close(fds[0]);
    // Lives as long as the agent: its end closing is what tells the watchdog to act.
    return std::unique_ptr<GroupWatchdog>(new GroupWatchdog(fds[1]));
}

GroupWatchdog::~GroupWatchdog() { ::close(pipe_fd_); }

void GroupWatchdog::add(pid_t group) { write_line('+', group); }

void GroupWatchdog::remove(pid_t group) { write_line('-', group); }

void GroupWatchdog::write_line(char sign, pid_t group) {
    const std::string line = sign + std::to_string(group) + "\n";
    // A short line to a pipe is written whole; a watchdog that died leaves EPIPE, ignored.
    while (::write(pipe_fd_, line.data(), line.size()) < 0 && errno == EINTR) {
    }
}

}  // namespace orbitdesk::agent::servers
