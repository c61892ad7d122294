#include "platform/reply.hpp"

#include <atomic>
#include <nlohmann/json.hpp>

namespace orbitdesk::platform {

struct Reply::Channel {
    explicit Channel(Sink s) : sink(std::move(s)) {}
    ~Channel() {
        if (!answered.exchange(true)) sink(false, "the command ended without an answer");
    }
    void send(bool ok, std::string payload) {
        if (!answered.exchange(true)) sink(ok, std::move(payload));
    }

    Sink sink;
    std::atomic<bool> answered{false};
};

Reply::Reply(Sink sink) : channel_(std::make_shared<Channel>(std::move(sink))) {}

void Reply::resolve(const nlohmann::ordered_json& value) const {
    // Invalid UTF-8 in a value (an odd environment variable, say) must not lose the answer.
    channel_->send(true, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void Reply::reject(const std::string& error) const { channel_->send(false, error); }

}  // namespace orbitdesk::platform
