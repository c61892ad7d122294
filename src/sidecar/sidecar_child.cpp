#include "sidecar/sidecar_child.hpp"

#include <system_error>
#include <utility>

namespace orbitdesk {

SidecarChild::SidecarChild(boost::process::child process, boost::process::pipe stdin_pipe)
    : process_(std::move(process)), stdin_pipe_(std::move(stdin_pipe)) {}

void SidecarChild::kill() {
    std::error_code ignored;
    process_.terminate(ignored);
}

void SidecarChild::let_go() {
    process_.detach();
    stdin_pipe_.close();
}

}  // namespace orbitdesk
