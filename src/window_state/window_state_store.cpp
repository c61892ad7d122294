#include "window_state/window_state_store.hpp"

#include <string>

#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "logging/shell_log.hpp"
#include "window_state/window_state_json.hpp"

namespace orbitdesk::window_state {

Result<std::filesystem::path> state_file(const ConfigDirectory& config_dir) {
    if (!config_dir.ok()) {
        logging::shell_log().info("Window state file path: unavailable ({})", config_dir.error());
        return Result<std::filesystem::path>::failure(config_dir.error());
    }
    std::filesystem::path path = config_dir.value() / kWindowStateFileName;
    logging::shell_log().info("Window state file path: {}", path.string());
    return Result<std::filesystem::path>::success(std::move(path));
}

Result<WindowState> get_saved_window_size(const ConfigDirectory& config_dir) {
    logging::shell_log().info("Getting saved window size and position");
    const auto path = state_file(config_dir);
    if (!path.ok()) {
        return Result<WindowState>::failure(path.error());
    }
    std::error_code query_error;
    if (!std::filesystem::exists(path.value(), query_error)) {
        return Result<WindowState>::success(kDefaultWindowState);
    }
    const auto text = read_whole_file(path.value());
    if (!text.ok()) {
        return Result<WindowState>::failure(text.error());
    }
    if (!is_valid_utf8(text.value())) {
        return Result<WindowState>::failure("the file is not valid UTF-8 text");
    }
    auto state = parse_window_state(text.value());
    if (!state.ok()) {
        logging::shell_log().error("Failed to parse window state JSON: {}", state.error());
        return state;
    }
    const WindowState& loaded = state.value();
    logging::shell_log().info("Loaded window size: {}x{} at position: ({}, {})", loaded.width, loaded.height,
                              loaded.x, loaded.y);
    return state;
}

Status save_window_state(const ConfigDirectory& config_dir, const WindowState& state) {
    logging::shell_log().info("Saving window size: {}x{} at position: ({}, {})", state.width, state.height,
                              state.x, state.y);
    const auto path = state_file(config_dir);
    if (!path.ok()) {
        return Status::failure(path.error());
    }
    if (path.value().has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(path.value().parent_path(), error);
        if (error) {
            return Status::failure(error.message());
        }
    }
    return replace_file_atomically(path.value(), serialize_window_state(state));
}

Result<WindowState> current_window_state(const std::function<Result<PhysicalSize>()>& inner_size,
                                         const std::function<Result<PhysicalPosition>()>& outer_position) {
    const auto size = inner_size();
    if (!size.ok()) {
        logging::shell_log().error("Failed to get window size: {}", size.error());
        return Result<WindowState>::failure(size.error());
    }
    const auto position = outer_position();
    if (!position.ok()) {
        logging::shell_log().error("Failed to get window position: {}", position.error());
        return Result<WindowState>::failure(position.error());
    }
    return Result<WindowState>::success(
        WindowState{size.value().width, size.value().height, position.value().x, position.value().y});
}

Status SaveOrder::write_in_order(std::uint64_t ticket, const std::function<Status()>& write) {
    std::lock_guard lock(writing_);
    if (ticket < written_) return ok_status();
    written_ = ticket;
    return write();
}

}  // namespace orbitdesk::window_state
