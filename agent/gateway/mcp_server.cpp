#include "agent/gateway/mcp_server.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/steady_timer.hpp>

#include "common/utf8.hpp"

namespace orbitdesk::gateway {

namespace {

constexpr std::array<std::string_view, 8> kLogLevels = {"debug", "info",     "notice", "warning",
                                                        "error", "critical", "alert",  "emergency"};

bool is_log_level(const Json& level) {
    return level.is_string() &&
           std::find(kLogLevels.begin(), kLogLevels.end(), level.get<std::string>()) != kLogLevels.end();
}

}  // namespace

// One tools/call between its request and its answer.
struct PendingCall {
    PendingCall(boost::asio::io_context& io) : timer(io) {}

    McpSession* session = nullptr;
    std::string key;
    Json id;
    std::shared_ptr<ReplyChannel> reply;
    boost::asio::steady_timer timer;
    CancelCall withdraw;
    std::string server_id;
    std::string tool;
    Json arguments;
    ToolCallListener on_call;
    bool finished = false;

    // Answers the client, tells the app links, and forgets the call. The result is moved into the
    // answer, never copied: it may be megabytes.
    void finish(ToolOutcome outcome) {
        if (finished) return;
        finished = true;
        timer.cancel();
        const bool tool_error = outcome.result.is_object() && outcome.result.value("isError", false);
        Json event{{"server_id", server_id}, {"call_tool", tool}, {"arguments", value_for_event(arguments)}};
        if (outcome.failed()) {
            event["error"] = value_for_event(outcome.error);
        } else {
            event["result"] = value_for_event(outcome.result);
        }
        event["success"] = !outcome.failed() && !tool_error;
        auto keep_alive = session->calls[key];  // this object, until the end of this function
        session->calls.erase(key);
        reply->respond(outcome.failed()
                           ? Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(outcome.error)}}
                           : jsonrpc_result(id, std::move(outcome.result)));
        if (on_call) on_call(event);
    }

    // Withdraws the call from its server and answers it with `why`.
    void abandon(int code, const std::string& why) {
        if (finished) return;
        if (withdraw) withdraw();
        finish(ToolOutcome::failure(code, why));
    }
};

namespace {

// Compact JSON text written up to a limit, while counting the size of the whole: a large value is
// never written out in full just to show its start.
class BoundedText {
public:
    explicit BoundedText(std::size_t limit) : limit_(limit) {}

    void write(const Json& value) {
        if (value.is_object()) {
            put("{");
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                put(first ? "" : ",");
                first = false;
                put_string(key);
                put(":");
                write(member);
            }
            put("}");
        } else if (value.is_array()) {
            put("[");
            bool first = true;
            for (const auto& member : value) {
                put(first ? "" : ",");
                first = false;
                write(member);
            }
            put("]");
        } else if (value.is_string()) {
            put_string(value.get_ref<const std::string&>());
        } else {
            put(value.dump());
        }
    }

    [[nodiscard]] std::size_t total() const { return total_; }
    [[nodiscard]] const std::string& text() const { return text_; }

private:
    void put(std::string_view piece) {
        total_ += piece.size();
        if (text_.size() < limit_) text_.append(piece.substr(0, limit_ - text_.size()));
    }

    void put_string(const std::string& value) {
        const std::size_t room = text_.size() < limit_ ? limit_ - text_.size() : 0;
        if (value.size() <= room) {
            put(Json(value).dump(-1, ' ', false, Json::error_handler_t::replace));
            return;
        }
        // Only the part that can show is escaped; the rest is counted.
        std::string shown = Json(value.substr(0, room)).dump(-1, ' ', false, Json::error_handler_t::replace);
        shown.pop_back();
        if (text_.size() < limit_) text_.append(std::string_view(shown).substr(0, limit_ - text_.size()));
        total_ += escaped_size(value);
    }

    static std::size_t escaped_size(std::string_view value) {
        std::size_t size = 2;  // the quotes
        for (const unsigned char c : value) {
            if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
                size += 2;
            } else if (c < 0x20) {
                size += 6;
            } else {
                size += 1;
            }
        }
        return size;
    }

    std::size_t limit_;
    std::size_t total_ = 0;
    std::string text_;
};

}  // namespace

Json value_for_event(const Json& value, std::size_t limit) {
    BoundedText text(limit);
    text.write(value);
    if (text.total() <= limit) return value;
    return to_valid_utf8(text.text()) + "... [cut: " + std::to_string(text.total()) + " bytes in all]";
}

McpServer::McpServer(boost::asio::io_context& io, ToolBackend& backend, BuiltinTools& builtin,
                     ToolCallListener on_call, GatewayOptions options)
    : io_(io), backend_(backend), builtin_(builtin), on_call_(std::move(on_call)), options_(options) {
    rebuild_directory();
    // Built again when next used, not per change: servers coming up one after another would
    // otherwise rebuild it once per server.
    backend_.on_tools_changed([this] {
        directory_stale_ = true;
        if (list_changed_) list_changed_();
    });
}

void McpServer::rebuild_directory() {
    auto servers = backend_.running_tools();
    std::erase_if(servers, [](const ServerTools& server) { return server.server_id == kBuiltinServerId; });
    servers.insert(servers.begin(), builtin_.offered_tools());
    directory_ = build_tool_directory(servers);
    directory_stale_ = false;
}

void McpServer::handle_request(McpSession& session, const Json& request,
                               const std::shared_ptr<ReplyChannel>& reply) {
    const Json& id = request["id"];
    const std::string method = request.value("method", "");
    const auto params_field = request.find("params");
    const Json params = params_field == request.end() ? Json::object() : *params_field;
    if (!params.is_object()) {
        reply->respond(jsonrpc_error(id, mcp_error::kInvalidParams, "params must be an object"));
        return;
    }
    if (method == "initialize") {
        reply->respond(jsonrpc_result(id, initialize(session, params)));
    } else if (method == "ping") {
        reply->respond(jsonrpc_result(id, Json::object()));
    } else if (method == "logging/setLevel") {
        const auto level = params.find("level");
        if (level == params.end() || !is_log_level(*level)) {
            reply->respond(
                jsonrpc_error(id, mcp_error::kInvalidParams, "level must be one of the syslog levels"));
            return;
        }
        session.log_level = level->get<std::string>();
        reply->respond(jsonrpc_result(id, Json::object()));
    } else if (method == "tools/list") {
        rebuild_directory();
        reply->respond(jsonrpc_result(id, Json{{"tools", directory_.tools}}));
    } else if (method == "tools/call") {
        call_tool(session, id, params, reply);
    } else {
        reply->respond(jsonrpc_error(id, mcp_error::kMethodNotFound, "Method not found: " + method));
    }
}

Json McpServer::initialize(McpSession& session, const Json& params) {
    const auto asked = params.find("protocolVersion");
    const bool known = asked != params.end() && asked->is_string() &&
                       is_supported_protocol_version(asked->get<std::string>());
    session.protocol_version = known ? asked->get<std::string>() : std::string(kProtocolVersions.front());
    return Json{
        {"protocolVersion", session.protocol_version},
        {"capabilities", {{"logging", Json::object()}, {"tools", {{"listChanged", true}}}}},
        {"serverInfo",
         {{"name", "orbitdesk-edge"}, {"title", "OrbitDesk edge"}, {"version", ORBITDESK_VERSION}}},
        {"instructions",
         "The tools of the MCP servers running in OrbitDesk, each named <server>_<tool>, and the built-in "
         "orbitdesk tools."}};
}

void McpServer::call_tool(McpSession& session, const Json& id, const Json& params,
                          const std::shared_ptr<ReplyChannel>& reply) {
    const auto name = params.find("name");
    if (name == params.end() || !name->is_string()) {
        reply->respond(jsonrpc_error(id, mcp_error::kInvalidParams, "tools/call needs the tool's name"));
        return;
    }
    if (directory_stale_) rebuild_directory();
    const auto route = directory_.routes.find(name->get<std::string>());
    if (route == directory_.routes.end()) {
        reply->respond(
            jsonrpc_error(id, mcp_error::kInvalidParams, "Unknown tool: " + name->get<std::string>()));
        return;
    }
    const auto arguments_field = params.find("arguments");
    const auto meta = params.find("_meta");
    const bool wants_progress = meta != params.end() && meta->is_object() && meta->contains("progressToken");
    start_call(session, id, route->second,
               arguments_field == params.end() ? Json::object() : *arguments_field,
               wants_progress ? (*meta)["progressToken"] : Json(), reply);
}

void McpServer::call_server_tool(McpSession& session, const Json& id, const std::string& server_id,
                                 const std::string& tool, Json arguments,
                                 const std::shared_ptr<ReplyChannel>& reply) {
    if (directory_stale_) rebuild_directory();
    // Switched-off tools are not in the directory: refused exactly like a tool nobody offers.
    const auto route = std::find_if(
        directory_.routes.begin(), directory_.routes.end(),
        [&](const auto& entry) { return entry.second.server_id == server_id && entry.second.tool == tool; });
    if (route == directory_.routes.end()) {
        reply->respond(jsonrpc_error(id, mcp_error::kInvalidParams, "Unknown tool: " + tool));
        return;
    }
    start_call(session, id, route->second, std::move(arguments), Json(), reply);
}

void McpServer::start_call(McpSession& session, const Json& id, const ToolRoute& route, Json arguments,
                           const Json& progress_token, const std::shared_ptr<ReplyChannel>& reply) {
    const std::string key = id_key(id);
    if (session.calls.contains(key)) {
        reply->respond(
            jsonrpc_error(id, mcp_error::kInvalidRequest, "a request with this id is still in flight"));
        return;
    }

    auto call = std::make_shared<PendingCall>(io_);
    call->session = &session;
    call->key = key;
    call->id = id;
    call->reply = reply;
    call->server_id = route.server_id;
    call->tool = route.tool;
    call->arguments = std::move(arguments);
    call->on_call = on_call_;
    session.calls[key] = call;

    std::weak_ptr<PendingCall> weak = call;
    call->timer.expires_after(options_.call_timeout);
    call->timer.async_wait(
        [weak, seconds = options_.call_timeout.count() / 1000.0](boost::system::error_code error) {
            if (error) return;
            if (auto pending = weak.lock()) {
                pending->abandon(mcp_error::kRequestTimeout,
                                 "Request timed out after " + std::to_string(seconds) + " s");
            }
        });
    DoneHandler done = [weak](ToolOutcome outcome) {
        if (auto pending = weak.lock()) pending->finish(std::move(outcome));
    };
    if (call->server_id == kBuiltinServerId) {
        call->withdraw = builtin_.call(call->tool, call->arguments, std::move(done));
        return;
    }
    const bool wants_progress = !progress_token.is_null();
    ProgressHandler on_progress;
    if (wants_progress) {
        on_progress = [weak, token = progress_token](Json progress) {
            auto pending = weak.lock();
            if (!pending || pending->finished) return;
            progress["progressToken"] = token;
            pending->reply->notify(jsonrpc_notification("notifications/progress", std::move(progress)));
        };
    }
    auto withdraw = backend_.call_tool(ToolCall{call->server_id, call->tool, call->arguments, wants_progress},
                                       std::move(on_progress), std::move(done));
    // A backend may answer at once (a server gone since the list); then there is nothing to withdraw.
    if (!call->finished) call->withdraw = std::move(withdraw);
}

void McpServer::handle_notification(McpSession& session, const Json& message) {
    if (message.value("method", "") != "notifications/cancelled") return;
    const auto params = message.find("params");
    if (params == message.end() || !params->is_object() || !params->contains("requestId")) return;
    const auto reason = params->find("reason");
    cancel_call(session, (*params)["requestId"],
                reason != params->end() && reason->is_string()
                    ? "Request cancelled: " + reason->get<std::string>()
                    : "Request cancelled");
}

void McpServer::cancel_call(McpSession& session, const Json& id, const std::string& why) {
    const auto found = session.calls.find(id_key(id));
    if (found == session.calls.end()) return;
    found->second->abandon(mcp_error::kRequestCancelled, why);
}

void McpServer::close_session(McpSession& session) {
    const auto calls = session.calls;  // abandoning erases
    for (const auto& [key, call] : calls) call->abandon(mcp_error::kRequestCancelled, "Session ended");
}

}  // namespace orbitdesk::gateway
