#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/json_rpc_codes.hpp"

namespace orbitdesk::agent::servers {

using Json = nlohmann::ordered_json;

namespace jsonrpc_code {
using namespace json_rpc;
// Our own: the peer did not answer in time, or went away before it answered.
inline constexpr int kTimedOut = -32001;
inline constexpr int kPeerClosed = -32002;
// An answer over the size the agent reads or sends on.
inline constexpr int kResultTooLarge = -32000;
}  // namespace jsonrpc_code

inline constexpr const char* kResultTooLargeMessage = "The result is larger than 8 MB";

// The answer to a request: `result`, or `error` ({code, message, data?}) when it failed.
struct RpcOutcome {
    Json result;
    Json error;

    static RpcOutcome success(Json value) { return {std::move(value), nullptr}; }
    static RpcOutcome failure(int code, std::string message);
    [[nodiscard]] bool failed() const { return !error.is_null(); }
    // "message (code N)" for log lines and statuses.
    [[nodiscard]] std::string error_text() const;
};

// One side of a JSON-RPC 2.0 conversation, independent of how messages travel: text goes out
// through the given send function and comes in through handle_text. Requests go both ways;
// our own request ids are integers, matched against the peer's answers, each with a time limit.
// Single-threaded: everything runs on the executor's thread. Create with std::make_shared.
class JsonRpcPeer : public std::enable_shared_from_this<JsonRpcPeer> {
public:
    using Send = std::function<void(std::string)>;
    using RequestHandler = std::function<RpcOutcome(const Json& params)>;
    using NotificationHandler = std::function<void(const Json& params)>;
    using ResponseHandler = std::function<void(RpcOutcome)>;
    // Answers a request of the peer later; only its first call counts.
    using Answer = std::function<void(RpcOutcome)>;
    using DeferredRequestHandler = std::function<void(const Json& params, Answer answer)>;
    using RequestId = std::int64_t;

    JsonRpcPeer(boost::asio::any_io_executor executor, Send send);
    ~JsonRpcPeer();
    JsonRpcPeer(const JsonRpcPeer&) = delete;
    JsonRpcPeer& operator=(const JsonRpcPeer&) = delete;

    // Requests without a handler are answered "Method not found"; notifications without one go
    // to the fallback, if any.
    void on_request(std::string method, RequestHandler handler);
    // A request answered once `answer` is called. At most kMaxDeferredRequests of them wait at
    // once; past that the peer's request is refused at once (-32603).
    void on_deferred_request(std::string method, DeferredRequestHandler handler);
    static constexpr std::size_t kMaxDeferredRequests = 16;
    void on_notification(std::string method, NotificationHandler handler);
    void on_other_notification(std::function<void(const std::string& method, const Json& params)> handler);

    // `done` runs exactly once: with the answer, a time-out, or the peer's close; never after
    // forget(id) or the peer's destruction.
    RequestId request(const std::string& method, Json params, std::chrono::milliseconds timeout,
                      ResponseHandler done);
    void notify(const std::string& method, Json params);
    // Stops waiting for an answer without calling its handler; answers whether it was pending.
    bool forget(RequestId id);
    // Ends a pending request with this error, as if the peer had answered it; answers whether it
    // was pending.
    bool fail(RequestId id, int code, std::string message);

    enum class Incoming { kHandled, kNotJsonRpc, kTooDeep };
    // One message as text; anything that is not a JSON-RPC 2.0 object is left to the caller, and
    // a document nested deeper than the agent's JSON limit is refused unread (kTooDeep).
    Incoming handle_text(std::string_view text);

    // Fails every pending request with kPeerClosed and sends nothing more.
    void close(const std::string& reason);

    [[nodiscard]] std::size_t pending_count() const { return pending_.size(); }

private:
    struct Pending {
        ResponseHandler done;
        std::unique_ptr<boost::asio::steady_timer> timer;
    };

    void handle_response(Json& message);
    void handle_request(const Json& message);
    void answer(const Json& id, RpcOutcome outcome);
    void handle_notification(const Json& message);
    void expire(RequestId id);
    void send(const Json& message);

    boost::asio::any_io_executor executor_;
    Send send_;
    bool closed_ = false;
    RequestId next_id_ = 1;
    std::map<RequestId, Pending> pending_;
    std::map<std::string, RequestHandler, std::less<>> request_handlers_;
    std::map<std::string, DeferredRequestHandler, std::less<>> deferred_handlers_;
    std::size_t deferred_waiting_ = 0;
    std::map<std::string, NotificationHandler, std::less<>> notification_handlers_;
    std::function<void(const std::string&, const Json&)> other_notification_;
};

}  // namespace orbitdesk::agent::servers
