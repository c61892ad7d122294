#include "agent/send_queue.hpp"

#include <algorithm>

namespace orbitdesk::agent {

bool SendQueue::push(std::string text, FrameKind kind) {
    std::size_t replaced_bytes = 0;
    auto stale = frames_.end();
    if (kind == FrameKind::config_snapshot) {
        stale = std::find_if(frames_.begin(), frames_.end(),
                             [](const Frame& frame) { return frame.kind == FrameKind::config_snapshot; });
        if (stale != frames_.end()) replaced_bytes = stale->text.size();
    }
    if (bytes_ - replaced_bytes + text.size() > max_bytes_) return false;
    // The newer snapshot goes to the back, so it still follows the response it belongs to.
    if (stale != frames_.end()) frames_.erase(stale);
    bytes_ = bytes_ - replaced_bytes + text.size();
    frames_.push_back(Frame{std::move(text), kind});
    return true;
}

std::optional<std::string> SendQueue::pop() {
    if (frames_.empty()) return std::nullopt;
    std::string text = std::move(frames_.front().text);
    frames_.pop_front();
    bytes_ -= text.size();
    return text;
}

void SendQueue::clear() {
    frames_.clear();
    bytes_ = 0;
}

}  // namespace orbitdesk::agent
