#pragma once

#include <span>

namespace orbitdesk::config {

// The 32x32 window icon as raw RGBA (4096 bytes), generated from icons/32x32.rgba.
std::span<const unsigned char> window_icon_rgba();

}  // namespace orbitdesk::config
