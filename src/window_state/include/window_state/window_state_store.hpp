#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "common/geometry.hpp"
#include "common/result.hpp"
#include "window_state/window_state.hpp"

namespace orbitdesk::window_state {

inline constexpr std::string_view kWindowStateFileName = "window_state.json";

// The per-application configuration directory as the platform resolved it, or why it could not.
using ConfigDirectory = Result<std::filesystem::path>;

// Path of the saved geometry inside the configuration directory. Logs
// "Window state file path: {}" with the path or the resolution error.
Result<std::filesystem::path> state_file(const ConfigDirectory& config_dir);

// The saved geometry; the defaults when nothing was saved yet (nothing is created then). A file
// that is unreadable or not UTF-8 gives the system's error text; one that does not parse logs the
// parser's message and gives it as the error.
Result<WindowState> get_saved_window_size(const ConfigDirectory& config_dir);

// Writes the geometry, creating the configuration directory if needed. The previous file stays
// intact if anything fails.
Status save_window_state(const ConfigDirectory& config_dir, const WindowState& state);

// The geometry of a live window, to be saved as above: asks it for its inner size, then its outer
// position (both in physical pixels), logging and returning the first failure.
Result<WindowState> current_window_state(const std::function<Result<PhysicalSize>()>& inner_size,
                                         const std::function<Result<PhysicalPosition>()>& outer_position);

// Keeps saves that are taken in order (on the main thread) but written elsewhere (on workers, so
// that a slow disk never stalls the window) in that order: writes run one at a time, and a write
// that finds a later save already written is skipped, so the file always ends with the newest
// geometry.
class SaveOrder {
public:
    // The next save's ticket.
    std::uint64_t take() { return ++taken_; }
    // Runs `write` for the save holding `ticket`, unless a later one was written already (then it
    // succeeds without writing).
    Status write_in_order(std::uint64_t ticket, const std::function<Status()>& write);

private:
    std::atomic<std::uint64_t> taken_{0};
    std::mutex writing_;
    std::uint64_t written_ = 0;
};

}  // namespace orbitdesk::window_state
