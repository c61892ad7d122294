#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/process/async_pipe.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "sidecar/sidecar_child.hpp"

namespace orbitdesk::sidecar {

// What to run: a program path, or a bare program name looked up on the inherited PATH at spawn.
struct SidecarCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
};

// A spawned sidecar: its handle, and the read ends of its standard output and error.
struct SpawnedSidecar {
    std::unique_ptr<SidecarChild> child;
    boost::process::async_pipe stdout_pipe;
    boost::process::async_pipe stderr_pipe;
};

// Spawns the command with the inherited environment plus PYTHONIOENCODING=utf-8, PYTHONUTF8=1
// and the launch token in ORBITDESK_AGENT_TOKEN, the shell's working directory and all three
// standard streams piped; the output pipes are bound to `io`. Fails with the system's error text.
Result<SpawnedSidecar> spawn_sidecar(const SidecarCommand& command, const std::string& launch_token,
                                     boost::asio::io_context& io);

}  // namespace orbitdesk::sidecar
