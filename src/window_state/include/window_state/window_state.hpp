#pragma once

#include <cstdint>

namespace orbitdesk::window_state {

// Window geometry in physical pixels: the inner (content) size and the outer frame's position.
struct WindowState {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;

    friend bool operator==(const WindowState&, const WindowState&) = default;
};

// Position used for a record that does not carry one.
inline constexpr std::int32_t kDefaultWindowCoordinate = 100;

// Geometry used when nothing has been saved yet.
inline constexpr WindowState kDefaultWindowState{1000, 800, kDefaultWindowCoordinate,
                                                 kDefaultWindowCoordinate};

}  // namespace orbitdesk::window_state
