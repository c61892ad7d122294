#include "sidecar/sidecar_spawn.hpp"

#include <boost/process/args.hpp>
#include <boost/process/env.hpp>
#include <boost/process/io.hpp>
#include <boost/process/search_path.hpp>
#include <system_error>
#include <utility>

#include "child_descriptors.hpp"
#include "common/close_on_exec.hpp"
#include "launch_token.hpp"

namespace orbitdesk::sidecar {
namespace {

namespace bp = boost::process;

Result<std::filesystem::path> resolve_program(const std::filesystem::path& program) {
    if (program.has_parent_path()) return Result<std::filesystem::path>::success(program);
    auto found = bp::search_path(program.string());
    if (found.empty()) {
        return Result<std::filesystem::path>::failure(
            program.string() + ": " + std::make_error_code(std::errc::no_such_file_or_directory).message());
    }
    return Result<std::filesystem::path>::success(std::move(found));
}

}  // namespace

Result<SpawnedSidecar> spawn_sidecar(const SidecarCommand& command, const std::string& launch_token,
                                     boost::asio::io_context& io) {
    auto program = resolve_program(command.program);
    if (!program) return Result<SpawnedSidecar>::failure(program.error());

    bp::async_pipe stdout_pipe(io);
    bp::async_pipe stderr_pipe(io);
    bp::pipe stdin_pipe;
    // Keeps the pipes out of every other process the shell spawns (another sidecar, lsof, kill): a
    // leaked end would hold a pipe open after its child is gone. The child still gets its own
    // ends, since dup2 onto its standard streams clears the flag.
    for (const int fd : {stdout_pipe.native_source(), stdout_pipe.native_sink(), stderr_pipe.native_source(),
                         stderr_pipe.native_sink(), stdin_pipe.native_source(), stdin_pipe.native_sink()}) {
        set_close_on_exec(fd);
    }
    std::error_code ec;
    bp::child process(program.value(), bp::args(command.args), bp::env["PYTHONIOENCODING"] = "utf-8",
                      bp::env["PYTHONUTF8"] = "1", bp::env[kAgentTokenVariable] = launch_token,
                      bp::std_in<stdin_pipe, bp::std_out> stdout_pipe, bp::std_err > stderr_pipe,
                      OnlyStandardStreams{}, ec);
    if (ec) {
        return Result<SpawnedSidecar>::failure(program.value().string() + ": " + ec.message());
    }
    return Result<SpawnedSidecar>::success(
        SpawnedSidecar{std::make_unique<SidecarChild>(std::move(process), std::move(stdin_pipe)),
                       std::move(stdout_pipe), std::move(stderr_pipe)});
}

}  // namespace orbitdesk::sidecar
