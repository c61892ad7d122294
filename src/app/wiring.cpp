#include "app/wiring.hpp"

#include "sidecar/websocket_state.hpp"

namespace orbitdesk::app {

ShellHooks wired_hooks() { return {}; }

void add_wired_commands(commands::CommandTable&) {}

void manage_wired_state(platform::AppBuilder& builder) {
    // The sidecar slot, registered empty; the start command fills it, the stop empties it.
    builder.manage(std::make_shared<WebSocketState>());
}

}  // namespace orbitdesk::app
