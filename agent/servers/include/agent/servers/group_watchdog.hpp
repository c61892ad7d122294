#pragma once

#include <sys/types.h>

#include <memory>

namespace orbitdesk::agent::servers {

// Where the supervisor reports the process groups it runs, so that they can be killed if the
// agent itself is killed without a chance to stop them.
class GroupRegistry {
public:
    virtual ~GroupRegistry() = default;
    virtual void add(pid_t group) = 0;
    virtual void remove(pid_t group) = 0;
};

// A tiny process forked from the agent before any thread exists. It reads "+PGID" and "-PGID"
// lines from a pipe whose only writer is the agent; when the pipe closes (the agent ended, however
// it ended) it sends SIGKILL to every group still listed and exits. It ignores SIGINT, SIGTERM
// and SIGHUP so that it outlives the agent to do that.
class GroupWatchdog final : public GroupRegistry {
public:
    // Forks the watchdog; must run while the process has a single thread. Answers null when it
    // cannot be started (the agent then runs without this safety net).
    static std::unique_ptr<GroupWatchdog> start();
    ~GroupWatchdog() override;
    GroupWatchdog(const GroupWatchdog&) = delete;
    GroupWatchdog& operator=(const GroupWatchdog&) = delete;

    void add(pid_t group) override;
    void remove(pid_t group) override;

private:
    explicit GroupWatchdog(int pipe_fd) : pipe_fd_(pipe_fd) {}
    void write_line(char sign, pid_t group);

    int pipe_fd_;
};

}  // namespace orbitdesk::agent::servers
