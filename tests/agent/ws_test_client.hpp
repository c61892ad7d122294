#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace orbitdesk::agent {

using TestJson = nlohmann::ordered_json;

// The launch token the tests start their agents with.
inline constexpr const char* kTestLaunchToken = "5a0c3f9e1b7d24680ace13579bdf0246";

// What a client sends when it opens the link: by default what the app's page sends.
struct Handshake {
    std::optional<std::string> origin = "orbitdesk://localhost";
    std::vector<std::string> subprotocols = {"orbitdesk", std::string("orbitdesk-token.") + kTestLaunchToken};
    // A small receive buffer makes a client that does not read fill up quickly; 0 keeps the default.
    int receive_buffer_bytes = 0;
};

// A real WebSocket client for the agent's tests. Every wait is bounded so a broken agent fails a
// test instead of hanging it.
class WsTestClient {
public:
    static constexpr std::chrono::milliseconds kWait{5000};

    // Opens ws://127.0.0.1:PORT/ with the given handshake; throws on failure.
    explicit WsTestClient(std::uint16_t port, Handshake handshake = {});
    ~WsTestClient();
    WsTestClient(const WsTestClient&) = delete;
    WsTestClient& operator=(const WsTestClient&) = delete;

    void send_text(const std::string& text);
    void send(const TestJson& message) { send_text(message.dump()); }

    // The next frame, or nothing when the link closed or nothing came in time.
    std::optional<std::string> read_text(std::chrono::milliseconds wait = kWait);
    // The next frame parsed as JSON; throws when there is none or it is not JSON.
    TestJson read_json(std::chrono::milliseconds wait = kWait);

    // Sends a request with the given id and reads up to its response; frames before it (events)
    // are appended to `before`.
    TestJson call(const std::string& method, const TestJson& params, const TestJson& id,
                  std::vector<TestJson>* before = nullptr);
    TestJson call(const std::string& method, const TestJson& params = TestJson::object()) {
        return call(method, params, TestJson("req-" + std::to_string(++request_counter_)));
    }

    // Reads frames until an event of this type arrives (and, when given, whose payload `accept`
    // takes); throws if none does `within` that time. Pushes of other changes may come first, and
    // a status change may be seconds apart from the last push on a busy machine.
    static constexpr std::chrono::milliseconds kEventWait{30000};
    TestJson wait_for_event(const std::string& type,
                            const std::function<bool(const TestJson&)>& accept = nullptr,
                            std::chrono::milliseconds within = kEventWait);
    // The record of the first "edge:config_update" pushed once the agent's secret store has opened
    // (it then says where secrets are kept); the opening pushes nothing after it.
    TestJson wait_for_settled_config();

    // Close code the agent sent, once read_text has seen the link close.
    [[nodiscard]] std::optional<int> close_code() const;

    // The subprotocol the agent named in its answer (empty when none).
    [[nodiscard]] const std::string& subprotocol() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int request_counter_ = 0;
};

// The status a pushed record gives a server, or "" while the record does not list it yet (a
// const record's operator[] must not be asked for a missing key).
inline std::string server_status(const TestJson& record, const std::string& server_id) {
    const auto servers = record.find("installedMCPs");
    if (servers == record.end()) return "";
    const auto server = servers->find(server_id);
    return server == servers->end() ? "" : server->value("status", "");
}

// The HTTP status the agent answers a WebSocket upgrade with (101 when it accepts).
int upgrade_status(std::uint16_t port, const Handshake& handshake);

// Sends a plain "GET / HTTP/1.1" and answers the status code and body of the reply.
std::pair<int, std::string> plain_http_get(std::uint16_t port);

// Opens a TCP connection and closes it at once, as a readiness probe does.
void connect_and_drop(std::uint16_t port);

}  // namespace orbitdesk::agent
