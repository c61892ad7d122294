#pragma once

#include "sidecar/websocket_state.hpp"

namespace orbitdesk::sidecar {

// Kills the recorded sidecar (if any), then every process listening on port 9528, and empties
// the state. Synchronous: holds the state's lock and waits for lsof and each kill. Never fails.
void stop_websocket_sidecar(WebSocketState& state);

}  // namespace orbitdesk::sidecar
