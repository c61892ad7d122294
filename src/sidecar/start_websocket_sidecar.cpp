#include "sidecar/start_websocket_sidecar.hpp"

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <utility>

#include "common/environment.hpp"
#include "common/log_text.hpp"
#include "common/utf8.hpp"
#include "launch_token.hpp"
#include "logging/shell_log.hpp"
#include "sidecar/port_owner.hpp"
#include "sidecar/port_probe.hpp"
#include "sidecar/sidecar_child.hpp"
#include "sidecar/sidecar_port.hpp"
#include "sidecar/sidecar_spawn.hpp"

namespace orbitdesk::sidecar {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kSidecarExecutable = "orbitdesk-edge-sidecar";
constexpr std::string_view kScriptPath = "resources/python/ws_sidecar.py";
constexpr std::string_view kInterpreter = "python3";
constexpr auto kReadinessTimeout = 10s;
constexpr auto kReadinessPause = 100ms;
constexpr auto kGatePause = 50ms;
constexpr const char* kCancelled = "Sidecar start cancelled: the shell is shutting down";

// What the page shows on its sign-in screen when the port is not served by our agent.
std::string port_taken_text() {
    return "The agent port " + std::to_string(kSidecarPort) + " is taken by another program";
}

// The page hands the launch token and the user's key to whatever listens on the port, so the
// listener must be this user's, and the child this shell launched when it launched one. Another
// user who bound the port first would otherwise receive both.
Result<std::uint16_t> answer_port_if_ours(std::optional<pid_t> launched) {
    if (port_served_by_this_user(kSidecarPort, launched)) return Result<std::uint16_t>::success(kSidecarPort);
    logging::shell_log().warn("Port {} is not served by {}; the page is not told the port", kSidecarPort,
                              launched ? "the agent this shell started" : "a program of this user");
    return Result<std::uint16_t>::failure(port_taken_text());
}

// A switch is on only when the variable holds exactly "1".
bool env_switch_on(std::string_view name) { return process_env(name) == "1"; }

std::vector<std::string> port_args() { return {"--port", std::to_string(kSidecarPort)}; }

SidecarCommand python_command(const std::filesystem::path& script) {
    std::vector<std::string> args{to_valid_utf8(script.string())};
    for (auto& arg : port_args()) args.push_back(std::move(arg));
    return SidecarCommand{std::filesystem::path(kInterpreter), std::move(args)};
}

Result<SidecarCommand> packaged_command(const SidecarLocations& locations) {
    if (!locations.executable_dir) {
        return Result<SidecarCommand>::failure(
            "could not determine the directory of the application's executable");
    }
    return Result<SidecarCommand>::success(
        SidecarCommand{*locations.executable_dir / kSidecarExecutable, port_args()});
}

// Picks and spawns the sidecar's form; fails with the text the start reports.
Result<SpawnedSidecar> launch(const SidecarLocations& locations, const std::string& token,
                              runtime::AsyncRuntime& runtime) {
    const bool force_python = env_switch_on("ORBITDESK_FORCE_PYTHON");
    const bool force_production = env_switch_on("ORBITDESK_FORCE_PRODUCTION");
    // This build has no development mode, so only the Python switch picks the script; the
    // production switch is reported but changes nothing.
    const bool is_dev_mode = false;
    const bool use_python = force_python;
    logging::shell_log().info("Running in {} mode (is_dev_mode: {}, force_python: {}, force_production: {})",
                              use_python ? "Python script" : "sidecar executable", is_dev_mode, force_python,
                              force_production);

    if (!locations.resource_dir)
        return Result<SpawnedSidecar>::failure("Failed to resolve python script path");
    const std::filesystem::path script = *locations.resource_dir / kScriptPath;

    auto& io = runtime.context();
    if (use_python) {
        logging::shell_log().info("Using Python script at: {}", quoted_for_log(script.string()));
        auto spawned = spawn_sidecar(python_command(script), token, io);
        if (!spawned)
            return Result<SpawnedSidecar>::failure("Failed to start Python script: " + spawned.error());
        return spawned;
    }

    logging::shell_log().info("Using sidecar executable: {}", kSidecarExecutable);
    auto command = packaged_command(locations);
    if (!command) {
        logging::shell_log().error("Failed to create sidecar command: {}", command.error());
        logging::shell_log().info("Falling back to Python script at: {}", quoted_for_log(script.string()));
        auto spawned = spawn_sidecar(python_command(script), token, io);
        if (!spawned) {
            return Result<SpawnedSidecar>::failure("Failed to start Python script fallback: " +
                                                   spawned.error());
        }
        return spawned;
    }
    logging::shell_log().info("Sidecar command created successfully");
    auto spawned = spawn_sidecar(command.value(), token, io);
    if (!spawned) return Result<SpawnedSidecar>::failure("Failed to spawn sidecar: " + spawned.error());
    return spawned;
}

enum class Readiness { ready, timed_out, shutting_down };

// Probes the port until it accepts a connection; the clock is read only before each probe. The
// pauses end early when the runtime shuts down (the app is exiting), so the exit never waits for
// the rest of the ten seconds.
Readiness wait_until_ready(runtime::AsyncRuntime& runtime) {
    logging::shell_log().info("Waiting for sidecar to be ready on port {}...", kSidecarPort);
    const auto started = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - started < kReadinessTimeout) {
        if (http_probe_ws_port(kSidecarPort)) {
            logging::shell_log().info("Sidecar is ready on port {}", kSidecarPort);
            return Readiness::ready;
        }
        if (runtime.sleep_unless_stopping(kReadinessPause)) return Readiness::shutting_down;
    }
    return Readiness::timed_out;
}

}  // namespace

Result<std::uint16_t> start_websocket_sidecar(WebSocketState& state, const SidecarLocations& locations,
                                              runtime::AsyncRuntime& runtime, RelaySink relay_sink) {
    using PortResult = Result<std::uint16_t>;
    logging::shell_log().info("start_websocket_sidecar called");
    std::unique_lock gate(state.start_gate(), std::defer_lock);
    while (!gate.try_lock()) {
        if (runtime.sleep_unless_stopping(kGatePause)) return PortResult::failure(kCancelled);
    }
    std::optional<std::optional<pid_t>> recorded_child;
    {
        auto slot = state.lock();
        if (slot->has_value()) recorded_child = slot.sidecar()->child_pid();
    }
    if (recorded_child) {
        logging::shell_log().info("WebSocket sidecar already running in this process");
        return answer_port_if_ours(*recorded_child);
    }
    if (is_port_in_use(kSidecarPort)) {
        logging::shell_log().info("Port {} is already in use, assuming WebSocket sidecar is running",
                                  kSidecarPort);
        return answer_port_if_ours(std::nullopt);
    }

    // A fresh token per launch: only a client that got it from this shell can drive the agent.
    Result<std::string> token = make_launch_token();
    if (!token) return PortResult::failure(token.error());
    auto spawned = launch(locations, token.value(), runtime);
    if (!spawned) return PortResult::failure(spawned.error());
    SpawnedSidecar sidecar = std::move(spawned).value();
    start_output_relay(std::move(sidecar.stdout_pipe), std::move(sidecar.stderr_pipe), std::move(relay_sink));

    const Readiness readiness = wait_until_ready(runtime);
    if (readiness == Readiness::shutting_down) {
        // The window is gone and its stop has already swept the port: a child left now would
        // outlive the app with nobody to end it.
        sidecar.child->kill();
        return PortResult::failure(kCancelled);
    }
    if (readiness == Readiness::timed_out) {
        // The child is not ours to kill: it keeps running (and relaying) and the port sweep of
        // the next stop ends it if it ever listens.
        sidecar.child->let_go();
        return PortResult::failure("Timeout waiting for sidecar to be ready on port " +
                                   std::to_string(kSidecarPort) + " after " +
                                   std::to_string(kReadinessTimeout.count()) + " seconds");
    }

    if (!sidecar.child->running()) {
        // Our child is gone and yet the port answered: another program took the port meanwhile,
        // and our child lost it. Recording the dead child would pass its useless token to the
        // page; treat the port as taken, as when it was busy from the start.
        logging::shell_log().info("Port {} is already in use, assuming WebSocket sidecar is running",
                                  kSidecarPort);
        return answer_port_if_ours(std::nullopt);
    }
    if (auto ours = answer_port_if_ours(sidecar.child->pid()); !ours) {
        // Our child runs but another program answers the port: the child is of no use to anyone.
        sidecar.child->kill();
        return ours;
    }
    state.lock()->emplace(std::move(sidecar.child), std::move(token).value());
    logging::shell_log().info("WebSocket sidecar started and ready on port {}", kSidecarPort);
    return PortResult::success(kSidecarPort);
}

}  // namespace orbitdesk::sidecar
