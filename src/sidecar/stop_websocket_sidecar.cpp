#include "sidecar/stop_websocket_sidecar.hpp"

#include "logging/shell_log.hpp"
#include "sidecar/port_sweep.hpp"
#include "sidecar/sidecar_child.hpp"
#include "sidecar/sidecar_port.hpp"

namespace orbitdesk::sidecar {

void stop_websocket_sidecar(WebSocketState& state) {
    auto slot = state.lock();
    if (slot->has_value()) {
        if (auto child = slot.sidecar()->take_child()) {
            child->kill();
            logging::shell_log().info("Terminated managed WebSocket sidecar process");
        }
        // Discarding the record runs its drop action, which finds no child left and only logs.
        slot->reset();
    }
    logging::shell_log().info("Attempting to kill process on port {}", kSidecarPort);
    kill_port_listeners(kSidecarPort);
    logging::shell_log().info("WebSocket sidecar cleanup completed");
}

}  // namespace orbitdesk::sidecar
