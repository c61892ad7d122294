#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orbitdesk::sidecar {

// Handle on a launched child process, defined in sidecar_child.hpp so that Boost.Process stays
// out of headers that the app code includes.
class SidecarChild;

// The record of a sidecar that this process launched and saw become ready.
class WebSocketSidecar {
public:
    WebSocketSidecar();
    // `launch_token` is the token the child was started with (empty when it was given none).
    WebSocketSidecar(std::unique_ptr<SidecarChild> child, std::string launch_token);
    // The drop action: kills the child if one is still held, then logs
    // "WebSocket side-car terminated (Drop)" (also when nothing was left to kill).
    ~WebSocketSidecar();

    // Records are never copied or moved: each one logs its drop exactly once.
    WebSocketSidecar(const WebSocketSidecar&) = delete;
    WebSocketSidecar& operator=(const WebSocketSidecar&) = delete;

    // Takes the child out of the record, leaving it absent (the stop kills it itself).
    std::unique_ptr<SidecarChild> take_child();
    [[nodiscard]] bool has_child() const;
    // The process id of the child still held, if any.
    [[nodiscard]] std::optional<int> child_pid() const;
    [[nodiscard]] const std::string& launch_token() const { return launch_token_; }

private:
    std::unique_ptr<SidecarChild> child_;
    std::string launch_token_;
};

// The shell's managed sidecar slot: a shared handle to a lock over an optional record.
// Copies share the same slot. Default-constructed: an empty slot.
class WebSocketState {
public:
    // Exclusive access to the slot for as long as the guard lives.
    class Guard {
    public:
        std::optional<WebSocketSidecar>& sidecar() { return *sidecar_; }
        std::optional<WebSocketSidecar>* operator->() { return sidecar_; }

    private:
        friend class WebSocketState;
        Guard(std::mutex& mutex, std::optional<WebSocketSidecar>& sidecar)
            : lock_(mutex), sidecar_(&sidecar) {}

        std::unique_lock<std::mutex> lock_;
        std::optional<WebSocketSidecar>* sidecar_;
    };

    WebSocketState();

    [[nodiscard]] Guard lock() const;

    // Held by a start for its whole run, so that a second start (a page reload during the wait)
    // waits for the first and then finds its record instead of launching a rival child. Separate
    // from the slot's lock, which the stop takes and must never wait ten seconds for.
    [[nodiscard]] std::mutex& start_gate() const { return slot_->start_gate; }

private:
    struct Slot {
        std::mutex mutex;
        std::optional<WebSocketSidecar> sidecar;
        std::mutex start_gate;
    };

    std::shared_ptr<Slot> slot_;
};

// The launch token of the recorded sidecar, for the app's own page to present to it; nothing
// when no sidecar launched by this shell is recorded.
std::optional<std::string> recorded_launch_token(const WebSocketState& state);

}  // namespace orbitdesk::sidecar
