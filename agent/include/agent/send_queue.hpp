#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace orbitdesk::agent {

// A push (an event the agent sends on its own) larger than this is sent as a short note instead:
// well below a client's queue, so no single push can close the link.
inline constexpr std::size_t kMaxPushBytes = 4 * 1024 * 1024;

enum class FrameKind {
    message,
    // The whole edge configuration: only the newest one is worth sending, so a newer snapshot
    // replaces one that is still waiting.
    config_snapshot,
};

// The text frames waiting for one client, bounded in bytes so that a client that stops reading
// cannot make the agent's memory grow without limit.
class SendQueue {
public:
    explicit SendQueue(std::size_t max_bytes) : max_bytes_(max_bytes) {}

    // Queues a frame; false when the waiting frames would then exceed the bound (nothing is
    // queued, and the client should be let go).
    bool push(std::string text, FrameKind kind);

    // The oldest waiting frame, taken out of the queue; nothing when none waits.
    std::optional<std::string> pop();

    void clear();

    [[nodiscard]] bool empty() const { return frames_.empty(); }
    [[nodiscard]] std::size_t waiting_bytes() const { return bytes_; }

private:
    struct Frame {
        std::string text;
        FrameKind kind;
    };

    std::size_t max_bytes_;
    std::size_t bytes_ = 0;
    std::deque<Frame> frames_;
};

}  // namespace orbitdesk::agent
