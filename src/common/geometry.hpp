#pragma once

#include <cstdint>

namespace orbitdesk {

// Sizes and positions in physical (device) pixels: logical pixels times the scale factor.
struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

}  // namespace orbitdesk
