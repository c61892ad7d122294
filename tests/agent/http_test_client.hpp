#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ws_test_client.hpp"

namespace orbitdesk::agent {

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    [[nodiscard]] std::string header(const std::string& lower_name) const {
        const auto found = headers.find(lower_name);
        return found == headers.end() ? std::string() : found->second;
    }
    // The JSON-RPC messages of the body: the document itself, or each "data:" line of an SSE body.
    [[nodiscard]] std::vector<TestJson> messages() const;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// One request on a fresh connection to 127.0.0.1:port; every read is bounded by `wait`.
HttpReply http_request(std::uint16_t port, const std::string& method, const std::string& target,
                       const HttpHeaders& headers, const std::string& body = {},
                       std::chrono::milliseconds wait = std::chrono::seconds(10));

// A TCP connection to 127.0.0.1:port written byte for byte, as an abusive client would: partial
// headers, bodies that never end, requests never read.
class RawConnection {
public:
    // A small receive buffer (bytes; 0 keeps the default) makes a client that does not read
    // fill up quickly.
    explicit RawConnection(std::uint16_t port, int receive_buffer_bytes = 0);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // False once the agent has closed or reset the connection.
    bool send(std::string_view bytes);
    // The next HTTP response, or nothing when none came whole within `wait`.
    std::optional<HttpReply> read_reply(std::chrono::milliseconds wait = std::chrono::seconds(10));
    // Whether the agent has sent `text` within `wait`; what it sent is kept for read_reply.
    bool received(std::string_view text, std::chrono::milliseconds wait);
    // Whether the agent closed (or reset) the connection within `wait`; bytes it sent are dropped.
    bool closed_by_agent(std::chrono::milliseconds wait);

private:
    struct Reply;  // the response being read
    enum class ReadOutcome { data, closed, timed_out };
    // Waits until `deadline` for bytes and adds them to pending_.
    ReadOutcome read_some(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    std::string pending_;
    std::unique_ptr<Reply> reply_;
};

// A client of the MCP endpoint at `path` (/mcp, or one server's /mcp/<id>) with a bearer key: the
// headers a real client sends.
class McpTestClient {
public:
    McpTestClient(std::uint16_t port, std::string key, std::string path = "/mcp")
        : port_(port), key_(std::move(key)), path_(std::move(path)) {}

    HttpHeaders headers() const;
    HttpReply post(const TestJson& message) const;
    // initialize + notifications/initialized; remembers the session id.
    TestJson initialize(const std::string& version = "2025-11-25",
                        const TestJson& capabilities = TestJson::object());
    // A request with a fresh id; answers its response message (the last message of the body).
    TestJson request(const std::string& method, const TestJson& params = TestJson::object());
    TestJson call_tool(const std::string& name, const TestJson& arguments) {
        return request("tools/call", {{"name", name}, {"arguments", arguments}});
    }

    [[nodiscard]] const std::string& session() const { return session_; }
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::uint16_t port_;
    std::string key_;
    std::string path_;
    std::string session_;
    int next_id_ = 1;
};

// A GET stream of a session, read as it arrives.
class SseTestStream {
public:
    SseTestStream(std::uint16_t port, const HttpHeaders& headers, const std::string& target = "/mcp");
    ~SseTestStream();
    [[nodiscard]] int status() const { return status_; }
    // The next JSON-RPC message on the stream, or nothing within `wait`.
    std::optional<TestJson> next(std::chrono::milliseconds wait = std::chrono::seconds(5));

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int status_ = 0;
};

}  // namespace orbitdesk::agent
