#include "agent/servers/json_rpc_peer.hpp"

#include <boost/asio/post.hpp>
#include <exception>
#include <utility>

#include "agent/json_document.hpp"

namespace orbitdesk::agent::servers {

RpcOutcome RpcOutcome::failure(int code, std::string message) {
    return {nullptr, Json{{"code", code}, {"message", std::move(message)}}};
}

std::string RpcOutcome::error_text() const {
    if (!failed()) return {};
    std::string text = error.is_object() && error.contains("message") && error["message"].is_string()
                           ? error["message"].get<std::string>()
                           : error.dump();
    if (error.is_object() && error.contains("code") && error["code"].is_number_integer()) {
        text += " (code " + std::to_string(error["code"].get<long long>()) + ")";
    }
    return text;
}

JsonRpcPeer::JsonRpcPeer(boost::asio::any_io_executor executor, Send send)
    : executor_(std::move(executor)), send_(std::move(send)) {}

JsonRpcPeer::~JsonRpcPeer() {
    for (auto& [id, pending] : pending_) pending.timer->cancel();
}

void JsonRpcPeer::on_request(std::string method, RequestHandler handler) {
    request_handlers_[std::move(method)] = std::move(handler);
}

void JsonRpcPeer::on_deferred_request(std::string method, DeferredRequestHandler handler) {
    deferred_handlers_[std::move(method)] = std::move(handler);
}

void JsonRpcPeer::on_notification(std::string method, NotificationHandler handler) {
    notification_handlers_[std::move(method)] = std::move(handler);
}

void JsonRpcPeer::on_other_notification(std::function<void(const std::string&, const Json&)> handler) {
    other_notification_ = std::move(handler);
}

JsonRpcPeer::RequestId JsonRpcPeer::request(const std::string& method, Json params,
                                            std::chrono::milliseconds timeout, ResponseHandler done) {
    const RequestId id = next_id_++;
    if (closed_) {
        // Answer later, like any other answer, so callers never re-enter themselves.
        boost::asio::post(executor_, [done = std::move(done)] {
            done(RpcOutcome::failure(jsonrpc_code::kPeerClosed, "the server is not running"));
        });
        return id;
    }
    auto timer = std::make_unique<boost::asio::steady_timer>(executor_, timeout);
    timer->async_wait([weak = weak_from_this(), id](const boost::system::error_code& error) {
        if (error) return;
        if (auto self = weak.lock()) self->expire(id);
    });
    pending_.emplace(id, Pending{std::move(done), std::move(timer)});
    Json message{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) message["params"] = std::move(params);
    send(message);
    return id;
}

void JsonRpcPeer::notify(const std::string& method, Json params) {
    if (closed_) return;
    Json message{{"jsonrpc", "2.0"}, {"method", method}};
    if (!params.is_null()) message["params"] = std::move(params);
    send(message);
}

bool JsonRpcPeer::forget(RequestId id) {
    const auto found = pending_.find(id);
    if (found == pending_.end()) return false;
    found->second.timer->cancel();
    pending_.erase(found);
    return true;
}

JsonRpcPeer::Incoming JsonRpcPeer::handle_text(std::string_view text) {
    // Copying or freeing a deeper document recurses once per level: a peer could exhaust the stack.
    bool too_deep = false;
    auto parsed = parse_json_limited(text, too_deep);
    if (too_deep) return Incoming::kTooDeep;
    if (!parsed || !parsed->is_object()) return Incoming::kNotJsonRpc;
    Json message = std::move(*parsed);
    const auto version = message.find("jsonrpc");
    if (version == message.end() || *version != "2.0") return Incoming::kNotJsonRpc;
    const auto self = shared_from_this();  // a handler may drop the last other owner
    const bool has_method = message.contains("method") && message["method"].is_string();
    if (has_method && message.contains("id")) {
        handle_request(message);
    } else if (has_method) {
        handle_notification(message);
    } else if (message.contains("id") && (message.contains("result") || message.contains("error"))) {
        handle_response(message);
    } else {
        return Incoming::kNotJsonRpc;
    }
    return Incoming::kHandled;
}

void JsonRpcPeer::handle_response(Json& message) {
    const Json& id = message["id"];
    if (!id.is_number_integer()) return;  // not one of ours
    const auto found = pending_.find(id.get<RequestId>());
    if (found == pending_.end()) return;  // answered too late, or forgotten
    found->second.timer->cancel();
    ResponseHandler done = std::move(found->second.done);
    pending_.erase(found);
    const auto error = message.find("error");
    if (error != message.end() && !error->is_null()) {
        done(RpcOutcome{nullptr, std::move(*error)});
    } else {
        // Moved, not copied: a result may be megabytes.
        const auto result = message.find("result");
        done(RpcOutcome::success(result == message.end() ? Json(nullptr) : std::move(*result)));
    }
}

void JsonRpcPeer::handle_request(const Json& message) {
    const std::string method = message["method"].get<std::string>();
    const Json params = message.value("params", Json::object());
    if (const auto deferred = deferred_handlers_.find(method); deferred != deferred_handlers_.end()) {
        if (deferred_waiting_ >= kMaxDeferredRequests) {
            answer(message["id"], RpcOutcome::failure(jsonrpc_code::kInternalError,
                                                      "Too many requests waiting for an answer"));
            return;
        }
        ++deferred_waiting_;
        auto answered = std::make_shared<bool>(false);
        deferred->second(params, [weak = weak_from_this(), id = message["id"], answered](RpcOutcome outcome) {
            if (std::exchange(*answered, true)) return;
            if (auto self = weak.lock()) {
                --self->deferred_waiting_;
                self->answer(id, std::move(outcome));
            }
        });
        return;
    }
    RpcOutcome outcome = RpcOutcome::failure(jsonrpc_code::kMethodNotFound, "Method not found: " + method);
    if (const auto handler = request_handlers_.find(method); handler != request_handlers_.end()) {
        try {
            outcome = handler->second(params);
        } catch (const std::exception& failure) {
            outcome = RpcOutcome::failure(jsonrpc_code::kInternalError, failure.what());
        }
    }
    answer(message["id"], std::move(outcome));
}

void JsonRpcPeer::answer(const Json& id, RpcOutcome outcome) {
    Json reply{{"jsonrpc", "2.0"}, {"id", id}};
    if (outcome.failed()) {
        reply["error"] = std::move(outcome.error);
    } else {
        reply["result"] = std::move(outcome.result);
    }
    if (!closed_) send(reply);
}

void JsonRpcPeer::handle_notification(const Json& message) {
    const std::string method = message["method"].get<std::string>();
    const Json params = message.value("params", Json::object());
    if (const auto handler = notification_handlers_.find(method); handler != notification_handlers_.end()) {
        handler->second(params);
    } else if (other_notification_) {
        other_notification_(method, params);
    }
}

void JsonRpcPeer::expire(RequestId id) { fail(id, jsonrpc_code::kTimedOut, "no answer in time"); }

bool JsonRpcPeer::fail(RequestId id, int code, std::string message) {
    const auto found = pending_.find(id);
    if (found == pending_.end()) return false;
    found->second.timer->cancel();
    ResponseHandler done = std::move(found->second.done);
    pending_.erase(found);
    done(RpcOutcome::failure(code, std::move(message)));
    return true;
}

void JsonRpcPeer::close(const std::string& reason) {
    if (closed_) return;
    closed_ = true;
    const auto self = shared_from_this();
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [id, call] : pending) {
        call.timer->cancel();
        call.done(RpcOutcome::failure(jsonrpc_code::kPeerClosed, reason));
    }
}

void JsonRpcPeer::send(const Json& message) {
    // Servers' text may hold ill-formed UTF-8; it goes back replaced rather than throwing.
    send_(message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace orbitdesk::agent::servers
