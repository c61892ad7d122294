#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace orbitdesk::platform {

// The answer channel of one page request: exactly one answer (a JSON value) or one rejection (a
// plain text) reaches the page. Copies share the channel; only the first answer counts. Safe to
// answer from any thread: the backend delivers on the main thread. If every copy is dropped
// without an answer the page gets a rejection rather than a promise that never settles.
class Reply {
public:
    // Delivers the settled outcome: ok with the JSON text of the value, or not ok with the error text.
    using Sink = std::function<void(bool ok, std::string payload)>;

    explicit Reply(Sink sink);

    // Object keys keep the order in which the value was built.
    // Object keys keep the order in which the value was built.
    void resolve(const nlohmann::ordered_json& value) const;
    void reject(const std::string& error) const;

private:
    struct Channel;
    std::shared_ptr<Channel> channel_;
};

}  // namespace orbitdesk::platform
