#pragma once

#include <boost/process/child.hpp>
#include <boost/process/pipe.hpp>

namespace orbitdesk::sidecar {

// Handle on a launched sidecar process: the process itself and the write end of its standard
// input, which the shell never writes to and which closes when the handle goes away.
class SidecarChild {
public:
    SidecarChild(boost::process::child process, boost::process::pipe stdin_pipe);
    // A process that is still attached and running is killed here (Boost.Process semantics).
    ~SidecarChild() = default;

    SidecarChild(const SidecarChild&) = delete;
    SidecarChild& operator=(const SidecarChild&) = delete;

    // Forceful termination (SIGKILL) and reaping; failures (already gone) are ignored.
    void kill();
    // Leaves the process running on its own: only the standard-input pipe closes (it is still
    // reaped once it ends).
    void let_go();

    // Whether the process has not ended yet (an ended one is reaped here).
    [[nodiscard]] bool running();

    [[nodiscard]] int pid() const { return process_.id(); }

private:
    boost::process::child process_;
    boost::process::pipe stdin_pipe_;
};

}  // namespace orbitdesk::sidecar
