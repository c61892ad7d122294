#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/result.hpp"
#include "runtime/async_runtime.hpp"
#include "sidecar/output_relay.hpp"
#include "sidecar/websocket_state.hpp"

namespace orbitdesk::sidecar {

// Where the sidecar's two forms live. An absent directory is one that could not be determined.
struct SidecarLocations {
    // The application's resource directory; the script is resources/python/ws_sidecar.py under it.
    std::optional<std::filesystem::path> resource_dir;
    // The directory of the application's own executable, which holds orbitdesk-edge-sidecar.
    std::optional<std::filesystem::path> executable_dir;
};

// Makes sure one sidecar serves port 9528 and answers that port, or fails with the text that
// the page's invocation is rejected with. Blocks for up to about ten seconds while the child
// comes up: run it on an runtime::AsyncRuntime worker, never on the main thread. The child's output is
// relayed to `relay_sink` (called from runtime workers) until the child closes it.
Result<std::uint16_t> start_websocket_sidecar(WebSocketState& state, const SidecarLocations& locations,
                                              runtime::AsyncRuntime& runtime,
                                              RelaySink relay_sink = stdout_relay_sink());

}  // namespace orbitdesk::sidecar
