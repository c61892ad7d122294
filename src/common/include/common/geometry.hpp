#pragma once

#include <cstdint>

namespace orbitdesk {

// Sizes and positions in physical (device) pixels: logical pixels times the scale factor.
struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// `size` shrunk where it exceeds `limit` in either dimension; a zero limit (unknown) leaves that
// dimension as it is.
constexpr PhysicalSize fit_within(PhysicalSize size, PhysicalSize limit) {
    if (limit.width > 0 && size.width > limit.width) size.width = limit.width;
    if (limit.height > 0 && size.height > limit.height) size.height = limit.height;
    return size;
}

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

}  // namespace orbitdesk
