#include "app/setup_step.hpp"

#include "logging/log_setup.hpp"
#include "logging/shell_log.hpp"

namespace orbitdesk::app {

Status install_shell_logging(const platform::AppHandle& app) {
    const platform::AppFolder& log_dir = app.paths().log_dir;
    if (!log_dir) return Status::failure("cannot find the log directory: " + log_dir.error());
    return logging::install_logging(log_dir.value(), app.identity().package_name + ".log");
}

void attach_close_handler(platform::Window& window, const platform::AppHandle& app,
                          std::function<void(const platform::AppHandle&)> stop) {
    window.on_event([app, stop = std::move(stop)](const platform::WindowEvent& event) {
        if (event.kind != platform::WindowEventKind::close_requested) return;
        logging::shell_log().info("Window close requested, cleaning up WebSocket sidecar");
        if (stop) stop(app);
    });
}

Status run_setup_step(const platform::AppHandle& app, const ShellHooks& hooks,
                      const LoggingInstaller& install_logging) {
    if (Status installed = install_logging(app); !installed) return installed;
    logging::shell_log().info("Logging initialised");

    if (hooks.log_launch_arguments) hooks.log_launch_arguments(app);

    std::shared_ptr<platform::Window> main = app.window("main");
    if (main && hooks.get_saved_window_size) {
        if (Result<window_state::WindowState> saved = hooks.get_saved_window_size(app)) {
            const window_state::WindowState& state = saved.value();
            // Either setting may fail (the window system decides); the other is still attempted.
            (void)main->set_inner_size({state.width, state.height});
            (void)main->set_outer_position({state.x, state.y});
        }
    }
    if (main) attach_close_handler(*main, app, hooks.stop_websocket_sidecar);
    return ok_status();
}

}  // namespace orbitdesk::app
