#include "sidecar/websocket_state.hpp"

#include <utility>

#include "logging/shell_log.hpp"
#include "sidecar/sidecar_child.hpp"

namespace orbitdesk::sidecar {

WebSocketSidecar::WebSocketSidecar() = default;

WebSocketSidecar::WebSocketSidecar(std::unique_ptr<SidecarChild> child, std::string launch_token)
    : child_(std::move(child)), launch_token_(std::move(launch_token)) {}

WebSocketSidecar::~WebSocketSidecar() {
    if (auto child = take_child()) child->kill();
    logging::shell_log().info("WebSocket side-car terminated (Drop)");
}

std::unique_ptr<SidecarChild> WebSocketSidecar::take_child() { return std::exchange(child_, nullptr); }

bool WebSocketSidecar::has_child() const { return child_ != nullptr; }

std::optional<int> WebSocketSidecar::child_pid() const {
    if (!child_) return std::nullopt;
    return child_->pid();
}

WebSocketState::WebSocketState() : slot_(std::make_shared<Slot>()) {}

WebSocketState::Guard WebSocketState::lock() const { return Guard(slot_->mutex, slot_->sidecar); }

std::optional<std::string> recorded_launch_token(const WebSocketState& state) {
    auto slot = state.lock();
    const std::optional<WebSocketSidecar>& sidecar = slot.sidecar();
    if (!sidecar || sidecar->launch_token().empty()) return std::nullopt;
    return sidecar->launch_token();
}

}  // namespace orbitdesk::sidecar
