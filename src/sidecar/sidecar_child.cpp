#include "sidecar/sidecar_child.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

namespace orbitdesk::sidecar {

SidecarChild::SidecarChild(boost::process::child process, boost::process::pipe stdin_pipe)
    : process_(std::move(process)), stdin_pipe_(std::move(stdin_pipe)) {}

void SidecarChild::kill() {
    std::error_code ignored;
    process_.terminate(ignored);
}

bool SidecarChild::running() {
    std::error_code ignored;
    return process_.running(ignored);
}

void SidecarChild::let_go() {
    process_.detach();
    stdin_pipe_.close();
    // Nothing else waits for a child that was let go: reap it whenever it ends so that it does
    // not linger as a zombie for the rest of the shell's life.
    std::thread([pid = process_.id()] {
        while (::waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace orbitdesk::sidecar
