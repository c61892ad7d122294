#pragma once

#include <cstdint>

namespace orbitdesk::sidecar {

// The one port the sidecar serves; the shell launches, probes and answers it, the page connects to it.
inline constexpr std::uint16_t kSidecarPort = 9528;

}  // namespace orbitdesk::sidecar
