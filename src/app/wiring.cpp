#include "app/wiring.hpp"

#include "deep_link/url_scheme_registration.hpp"
#include "launch_args/launch_arguments.hpp"
#include "runtime/async_runtime.hpp"
#include "sidecar/start_websocket_sidecar.hpp"
#include "sidecar/stop_websocket_sidecar.hpp"
#include "sidecar/websocket_state.hpp"
#include "window_state/window_state_store.hpp"

namespace orbitdesk::app {

namespace {

using commands::CommandCall;
using commands::CommandValue;

const window_state::ConfigDirectory& config_directory(const platform::AppHandle& app) {
    return app.paths().config_dir;
}

Status register_deep_links(const nlohmann::json& settings, const platform::AppHandle& app) {
    const auto do_register = "/linux/register"_json_pointer;
    if (!settings.contains(do_register) || settings.at(do_register) != true) return ok_status();
    for (const auto& scheme : settings.value("schemes", nlohmann::json::array())) {
        if (scheme.is_string()) {
            deep_link::register_url_scheme_for_this_executable(scheme.get<std::string>(),
                                                               app.identity().product_name,
                                                               app.identity().identifier + ".desktop");
        }
    }
    return ok_status();
}

Result<CommandValue> get_saved_window_size_command(const CommandCall& call) {
    Result<window_state::WindowState> saved = window_state::get_saved_window_size(config_directory(call.app));
    if (!saved) return Result<CommandValue>::failure(saved.error());
    const window_state::WindowState& state = saved.value();
    CommandValue answer;
    answer["width"] = state.width;
    answer["height"] = state.height;
    answer["x"] = state.x;
    answer["y"] = state.y;
    return Result<CommandValue>::success(std::move(answer));
}

// On the main thread, where the window may be asked: its geometry and the save's place in line.
Result<CommandValue> take_window_geometry(const CommandCall& call) {
    platform::Window& window = *call.window;
    Result<window_state::WindowState> state = window_state::current_window_state(
        [&window] { return window.inner_size(); }, [&window] { return window.outer_position(); });
    if (!state) return Result<CommandValue>::failure(state.error());
    CommandValue taken;
    taken["ticket"] = call.app.state<window_state::SaveOrder>().take();
    taken["width"] = state.value().width;
    taken["height"] = state.value().height;
    taken["x"] = state.value().x;
    taken["y"] = state.value().y;
    return Result<CommandValue>::success(std::move(taken));
}

// On a worker: the write and its fsyncs, which a slow disk may hold up.
Result<CommandValue> save_window_geometry(const CommandCall& call) {
    const CommandValue& taken = *call.prepared;
    const window_state::WindowState state{
        taken.at("width").get<std::uint32_t>(), taken.at("height").get<std::uint32_t>(),
        taken.at("x").get<std::int32_t>(), taken.at("y").get<std::int32_t>()};
    Status saved = call.app.state<window_state::SaveOrder>().write_in_order(
        taken.at("ticket").get<std::uint64_t>(),
        [&] { return window_state::save_window_state(config_directory(call.app), state); });
    if (!saved) return Result<CommandValue>::failure(saved.error());
    return Result<CommandValue>::success(nullptr);
}

Result<CommandValue> start_websocket_sidecar_command(const CommandCall& call) {
    const platform::AppPaths& paths = call.app.paths();
    Result<std::uint16_t> port =
        sidecar::start_websocket_sidecar(call.app.state<sidecar::WebSocketState>(),
                                         {paths.resource_dir, paths.executable_dir}, call.app.runtime());
    if (!port) return Result<CommandValue>::failure(port.error());
    return Result<CommandValue>::success(port.value());
}

Result<CommandValue> stop_websocket_sidecar_command(const CommandCall& call) {
    sidecar::stop_websocket_sidecar(call.app.state<sidecar::WebSocketState>());
    return Result<CommandValue>::success(nullptr);
}

// Read-only: the page of the app's origin presents the token to the agent it asked for.
Result<nlohmann::json> agent_token_operation(const nlohmann::json&, const platform::AppHandle& app,
                                             platform::Window&) {
    std::optional<std::string> token = sidecar::recorded_launch_token(app.state<sidecar::WebSocketState>());
    return Result<nlohmann::json>::success(token ? nlohmann::json(*token) : nlohmann::json(nullptr));
}

}  // namespace

ShellHooks wired_hooks() {
    return {.register_deep_links = register_deep_links,
            .log_launch_arguments =
                [](const platform::AppHandle& app) {
                    launch_args::log_launch_arguments(launch_args::to_utf8_arguments(app.launch_args()));
                },
            .get_saved_window_size =
                [](const platform::AppHandle& app) {
                    return window_state::get_saved_window_size(config_directory(app));
                },
            .stop_websocket_sidecar =
                [](const platform::AppHandle& app) {
                    sidecar::stop_websocket_sidecar(app.state<sidecar::WebSocketState>());
                }};
}

void add_wired_commands(commands::CommandTable& table) {
    table.add({.name = "get_saved_window_size", .body = get_saved_window_size_command});
    table.add({.name = "save_current_window_size",
               .body = save_window_geometry,
               .needs_window = true,
               .runs_on = commands::RunsOn::async_runtime,
               .prepare = take_window_geometry});
    table.add({.name = "start_websocket_sidecar",
               .body = start_websocket_sidecar_command,
               .runs_on = commands::RunsOn::async_runtime});
    table.add({.name = "stop_websocket_sidecar", .body = stop_websocket_sidecar_command});
}

void add_wired_builtins(platform::AppBuilder& builder) {
    builder.builtin_operation("agent.token", agent_token_operation);
}

void manage_wired_state(platform::AppBuilder& builder) {
    // The sidecar slot, registered empty; the start command fills it, the stop empties it.
    builder.manage(std::make_shared<sidecar::WebSocketState>());
    builder.manage(std::make_shared<window_state::SaveOrder>());
}

}  // namespace orbitdesk::app
