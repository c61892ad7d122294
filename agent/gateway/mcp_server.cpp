#include "agent/gateway/mcp_server.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/steady_timer.hpp>

#include "agent/gateway/list_paging.hpp"
#include "common/log_text.hpp"
#include "common/utf8.hpp"

namespace orbitdesk::gateway {

namespace {

constexpr std::array<std::string_view, 8> kLogLevels = {"debug", "info",     "notice", "warning",
                                                        "error", "critical", "alert",  "emergency"};

bool is_log_level(const Json& level) {
    return level.is_string() &&
           std::find(kLogLevels.begin(), kLogLevels.end(), level.get<std::string>()) != kLogLevels.end();
}

std::size_t log_rank(std::string_view level) {
    return static_cast<std::size_t>(std::find(kLogLevels.begin(), kLogLevels.end(), level) -
                                    kLogLevels.begin());
}

// What the gateway answers itself for a session of one server; everything else goes to the server.
bool answered_here(std::string_view method) {
    return method == "initialize" || method == "ping" || method == "logging/setLevel" ||
           method == "tools/list";
}

// Requests of a client of every server that one server answers, routed by a name or a URI.
bool routed_to_a_server(std::string_view method) {
    return method == "tools/call" || method == "prompts/get" || method == "resources/read" ||
           method == "resources/subscribe" || method == "resources/unsubscribe" ||
           method == "completion/complete";
}

// The server's log message as a client of every server sees it: its logger names the server.
Json from_server(const std::string& server_id, Json notification) {
    auto& params = notification["params"];
    const auto logger = params.find("logger");
    params["logger"] = logger != params.end() && logger->is_string()
                           ? server_id + "/" + logger->get<std::string>()
                           : server_id;
    return notification;
}

// Whether a client that declared `capabilities` can answer this request of a server.
bool can_answer(const Json& capabilities, const ClientRequest& request) {
    const auto declared = [&](const char* name) {
        return capabilities.is_object() && capabilities.contains(name) && capabilities[name].is_object();
    };
    if (request.method == "sampling/createMessage") return declared("sampling");
    if (request.method == "roots/list") return declared("roots");
    if (request.method != "elicitation/create" || !declared("elicitation")) return false;
    // An empty elicitation capability means form mode only.
    const Json& elicitation = capabilities["elicitation"];
    const bool url = request.params.is_object() && request.params.value("mode", "") == "url";
    return url ? elicitation.contains("url") : elicitation.empty() || elicitation.contains("form");
}

// The client's progress token, null when it wants no progress.
Json progress_token_of(const Json& params) {
    const auto meta = params.find("_meta");
    if (meta == params.end() || !meta->is_object()) return nullptr;
    return meta->value("progressToken", Json());
}

}  // namespace

// A request of a server waiting for its client's answer.
struct PendingAsk {
    explicit PendingAsk(boost::asio::io_context& io) : timer(io) {}
    DoneHandler answer;
    boost::asio::steady_timer timer;
};

// One request waiting on a server (a tools/call, or any request passed on) between its request
// and its answer.
struct PendingCall {
    PendingCall(boost::asio::io_context& io) : timer(io) {}

    McpSession* session = nullptr;
    std::string key;
    Json id;
    std::shared_ptr<ReplyChannel> reply;
    boost::asio::steady_timer timer;
    CancelCall withdraw;
    std::string server_id;
    std::string tool;  // empty for a request that is not a tool call
    Json arguments;
    ToolCallListener on_call;  // only for a tool call
    bool finished = false;
    std::uint64_t number = 0;  // in the order calls started
    std::weak_ptr<std::map<std::uint64_t, std::weak_ptr<PendingCall>>> in_flight;

    // Answers the client, tells the app links of a tool call, and forgets the request. The result
    // is moved into the answer, never copied: it may be megabytes.
    void finish(ToolOutcome outcome) {
        if (finished) return;
        finished = true;
        timer.cancel();
        if (auto calls = in_flight.lock()) calls->erase(number);
        // Made before the outcome moves into the answer.
        const Json event = on_call ? activity(outcome) : Json();
        auto keep_alive = session->calls[key];  // this object, until the end of this function
        session->calls.erase(key);
        reply->respond(outcome.failed()
                           ? Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(outcome.error)}}
                           : jsonrpc_result(id, std::move(outcome.result)));
        if (on_call) on_call(event);
    }

    [[nodiscard]] Json activity(const ToolOutcome& outcome) const {
        const bool tool_error = outcome.result.is_object() && outcome.result.value("isError", false);
        Json event{{"server_id", server_id}, {"call_tool", tool}, {"arguments", value_for_event(arguments)}};
        if (outcome.failed()) {
            event["error"] = value_for_event(outcome.error);
        } else {
            event["result"] = value_for_event(outcome.result);
        }
        event["success"] = !outcome.failed() && !tool_error;
        return event;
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
    : io_(io),
      backend_(backend),
      builtin_(builtin),
      on_call_(std::move(on_call)),
      options_(options),
      in_flight_(std::make_shared<std::map<std::uint64_t, std::weak_ptr<PendingCall>>>()) {
    rebuild_directory();
    // Built at each change, so that the sessions learn whether their lists really changed.
    backend_.on_tools_changed([this] {
        if (notify_) {
            notify_(jsonrpc_notification("notifications/tools/list_changed", Json::object()),
                    [](const McpSession&) { return true; });
        }
        rebuild_directory();
    });
    backend_.on_features_changed([this] { rebuild_directory(); });
    backend_.on_server_notification([this](const std::string& server_id, const Json& notification) {
        relay_server_notification(server_id, notification);
    });
    backend_.on_client_request([this](ClientRequest request, DoneHandler answer) {
        ask_client(std::move(request), std::move(answer));
    });
}

void McpServer::rebuild_directory() {
    auto servers = backend_.running_tools();
    std::erase_if(servers, [](const ServerTools& server) { return server.server_id == kBuiltinServerId; });
    server_tools_.clear();
    for (const auto& server : servers) server_tools_[server.server_id] = server.tools;
    servers.insert(servers.begin(), builtin_.offered_tools());
    ToolDirectory built = build_tool_directory(servers);
    const auto changed = [](const Json& before, const Json& after, std::uint64_t& generation) {
        if (before == after) return false;
        ++generation;
        return true;
    };
    changed(directory_.tools, built.tools, generations_.tools);
    const bool prompts_changed = changed(directory_.prompts, built.prompts, generations_.prompts);
    const bool resources_changed = changed(directory_.resources, built.resources, generations_.resources);
    const bool templates_changed =
        changed(directory_.resource_templates, built.resource_templates, generations_.resource_templates);
    directory_ = std::move(built);
    for (const auto& clash : directory_.clashes) tell_clash(clash, clash);
    if (!notify_) return;
    const auto to_every_server = [](const McpSession& session) { return session.server_id.empty(); };
    if (prompts_changed) {
        notify_(jsonrpc_notification("notifications/prompts/list_changed", Json::object()), to_every_server);
    }
    if (resources_changed || templates_changed) {
        notify_(jsonrpc_notification("notifications/resources/list_changed", Json::object()),
                to_every_server);
    }
}

void McpServer::tell_clash(const std::string& clash, const std::string& key) {
    if (clashes_told_.size() < kMaxClashesTold && clashes_told_.insert(key).second && warn_) {
        // URIs come from servers and clients: they cannot forge log lines.
        warn_(escape_for_log("Two MCP servers offer " + clash + "; the first in id order serves it"));
    }
}

bool McpServer::serves(const std::string& server_id) const {
    return server_id.empty() ||
           (server_id != kBuiltinServerId && backend_.server_facts(server_id).has_value());
}

bool McpServer::waits_on_a_server(const McpSession& session, const std::string& method) const {
    return session.server_id.empty() ? routed_to_a_server(method) : !answered_here(method);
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
        set_log_level(session, id, params, reply);
    } else if (method == "tools/list") {
        list_tools(session, id, params, reply);
    } else if (method == "tools/call") {
        call_tool(session, id, params, reply);
    } else if (!session.server_id.empty()) {
        forward(session, id, session.server_id, method, params, reply);
    } else if (method == "prompts/list" || method == "resources/list" ||
               method == "resources/templates/list") {
        list_page_of(id, method, params, reply);
    } else if (routed_to_a_server(method)) {
        route_request(session, id, method, params, reply);
    } else {
        reply->respond(jsonrpc_error(id, mcp_error::kMethodNotFound, "Method not found: " + method));
    }
}

// The level decides which of the servers' log messages reach this session; the servers keep
// theirs, as every session shares them.
void McpServer::set_log_level(McpSession& session, const Json& id, const Json& params,
                              const std::shared_ptr<ReplyChannel>& reply) {
    const auto level = params.find("level");
    if (level == params.end() || !is_log_level(*level)) {
        reply->respond(
            jsonrpc_error(id, mcp_error::kInvalidParams, "level must be one of the syslog levels"));
        return;
    }
    session.log_level = level->get<std::string>();
    reply->respond(jsonrpc_result(id, Json::object()));
}

// Tools (the built-in server's at least) and logging always; prompts, resources (subscribe when a
// server allows it) and completions when a running server offers them.
Json McpServer::aggregate_capabilities() const {
    Json capabilities{{"logging", Json::object()}, {"tools", {{"listChanged", true}}}};
    for (const auto& server : backend_.running_tools()) {
        if (server.server_id == kBuiltinServerId) continue;
        const auto facts = backend_.server_facts(server.server_id);
        if (!facts || !facts->capabilities.is_object()) continue;
        const Json& offered = facts->capabilities;
        if (offered.contains("prompts")) capabilities["prompts"] = {{"listChanged", true}};
        if (offered.contains("completions")) capabilities["completions"] = Json::object();
        if (offered.contains("resources")) {
            const bool subscribe =
                offered["resources"].is_object() && offered["resources"].value("subscribe", false);
            auto& resources = capabilities["resources"];
            resources["subscribe"] = subscribe || resources.value("subscribe", false);
            resources["listChanged"] = true;
        }
    }
    return capabilities;
}

Json McpServer::initialize(McpSession& session, const Json& params) {
    const auto asked = params.find("protocolVersion");
    const bool known = asked != params.end() && asked->is_string() &&
                       is_supported_protocol_version(asked->get<std::string>());
    session.protocol_version = known ? asked->get<std::string>() : std::string(kProtocolVersions.front());
    if (const auto capabilities = params.find("capabilities");
        capabilities != params.end() && capabilities->is_object()) {
        session.client_capabilities = *capabilities;
    }
    if (!session.server_id.empty()) {
        // The server as it is: its own capabilities and description.
        const auto facts = backend_.server_facts(session.server_id).value_or(ServerFacts{});
        Json result{{"protocolVersion", session.protocol_version},
                    {"capabilities", facts.capabilities},
                    {"serverInfo", facts.server_info}};
        if (!facts.server_info.contains("name")) result["serverInfo"]["name"] = session.server_id;
        if (!facts.server_info.contains("version")) result["serverInfo"]["version"] = "";
        if (!facts.instructions.empty()) result["instructions"] = facts.instructions;
        return result;
    }
    return Json{
        {"protocolVersion", session.protocol_version},
        {"capabilities", aggregate_capabilities()},
        {"serverInfo",
         {{"name", "orbitdesk-edge"}, {"title", "OrbitDesk edge"}, {"version", ORBITDESK_VERSION}}},
        {"instructions",
         "The tools of the MCP servers running in OrbitDesk, each named <server>_<tool>, and the built-in "
         "orbitdesk tools."}};
}

void McpServer::list_tools(McpSession& session, const Json& id, const Json& params,
                           const std::shared_ptr<ReplyChannel>& reply) {
    // The built-in tools follow settings that send no change: built afresh for every listing.
    rebuild_directory();
    if (session.server_id.empty()) return list_page_of(id, "tools/list", params, reply);
    const auto tools = server_tools_.find(session.server_id);
    reply->respond(jsonrpc_result(
        id, Json{{"tools", tools == server_tools_.end() ? Json::array() : Json(tools->second)}}));
}

std::optional<ToolRoute> McpServer::find_tool(const McpSession& session, const std::string& name) const {
    if (session.server_id.empty()) {
        const auto route = directory_.routes.find(name);
        if (route == directory_.routes.end()) return std::nullopt;
        return route->second;
    }
    // Only a tool the server's listing holds: one left out of it (switched off) is no tool of it.
    const auto tools = server_tools_.find(session.server_id);
    if (tools == server_tools_.end() ||
        std::none_of(tools->second.begin(), tools->second.end(),
                     [&](const Json& tool) { return tool.value("name", Json()) == name; })) {
        return std::nullopt;
    }
    return ToolRoute{session.server_id, name};
}

void McpServer::call_tool(McpSession& session, const Json& id, const Json& params,
                          const std::shared_ptr<ReplyChannel>& reply) {
    const auto name = params.find("name");
    if (name == params.end() || !name->is_string()) {
        reply->respond(jsonrpc_error(id, mcp_error::kInvalidParams, "tools/call needs the tool's name"));
        return;
    }
    const auto route = find_tool(session, name->get<std::string>());
    if (!route) {
        reply->respond(
            jsonrpc_error(id, mcp_error::kInvalidParams, "Unknown tool: " + name->get<std::string>()));
        return;
    }
    const auto arguments_field = params.find("arguments");
    start_call(session, id, *route, arguments_field == params.end() ? Json::object() : *arguments_field,
               progress_token_of(params), reply);
}

void McpServer::call_server_tool(McpSession& session, const Json& id, const std::string& server_id,
                                 const std::string& tool, Json arguments,
                                 const std::shared_ptr<ReplyChannel>& reply) {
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

std::shared_ptr<PendingCall> McpServer::open_call(McpSession& session, const Json& id,
                                                  const std::string& server_id,
                                                  const std::shared_ptr<ReplyChannel>& reply) {
    const std::string key = id_key(id);
    if (session.calls.contains(key)) {
        reply->respond(
            jsonrpc_error(id, mcp_error::kInvalidRequest, "a request with this id is still in flight"));
        return nullptr;
    }
    auto call = std::make_shared<PendingCall>(io_);
    call->session = &session;
    call->key = key;
    call->id = id;
    call->reply = reply;
    call->server_id = server_id;
    call->number = ++calls_started_;
    call->in_flight = in_flight_;
    (*in_flight_)[call->number] = call;
    session.calls[key] = call;
    return call;
}

void McpServer::send_call(const std::shared_ptr<PendingCall>& call, const Json& progress_token,
                          const CallSender& send) {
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
    ProgressHandler on_progress;
    if (!progress_token.is_null()) {
        on_progress = [weak, token = progress_token](Json progress) {
            auto pending = weak.lock();
            if (!pending || pending->finished) return;
            progress["progressToken"] = token;
            pending->reply->notify(jsonrpc_notification("notifications/progress", std::move(progress)));
        };
    }
    auto withdraw = send(std::move(on_progress), std::move(done));
    // A backend may answer at once (a server gone since the list); then there is nothing to withdraw.
    if (!call->finished) call->withdraw = std::move(withdraw);
}

void McpServer::start_call(McpSession& session, const Json& id, const ToolRoute& route, Json arguments,
                           const Json& progress_token, const std::shared_ptr<ReplyChannel>& reply) {
    auto call = open_call(session, id, route.server_id, reply);
    if (!call) return;
    call->tool = route.tool;
    call->arguments = std::move(arguments);
    call->on_call = on_call_;
    if (call->server_id == kBuiltinServerId) {
        send_call(call, Json(), [this, &call](ProgressHandler, DoneHandler done) {
            return builtin_.call(call->tool, call->arguments, std::move(done));
        });
        return;
    }
    send_call(call, progress_token, [this, &call](ProgressHandler on_progress, DoneHandler done) {
        const bool wants_progress = static_cast<bool>(on_progress);  // before it is moved
        return backend_.call_tool(ToolCall{call->server_id, call->tool, call->arguments, wants_progress},
                                  std::move(on_progress), std::move(done));
    });
}

void McpServer::forward(McpSession& session, const Json& id, const std::string& server_id,
                        const std::string& method, const Json& params,
                        const std::shared_ptr<ReplyChannel>& reply) {
    auto call = open_call(session, id, server_id, reply);
    if (!call) return;
    send_call(call, progress_token_of(params),
              [this, &call, &method, &params](ProgressHandler on_progress, DoneHandler done) {
                  const bool wants_progress = static_cast<bool>(on_progress);  // before it is moved
                  return backend_.forward(ServerRequest{call->server_id, method, params, wants_progress},
                                          std::move(on_progress), std::move(done));
              });
}

void McpServer::list_page_of(const Json& id, const std::string& method, const Json& params,
                             const std::shared_ptr<ReplyChannel>& reply) {
    const auto [entries, version] =
        method == "tools/list" ? std::pair{&directory_.tools, ListVersion{"tools", generations_.tools}}
        : method == "prompts/list"
            ? std::pair{&directory_.prompts, ListVersion{"prompts", generations_.prompts}}
        : method == "resources/list"
            ? std::pair{&directory_.resources, ListVersion{"resources", generations_.resources}}
            : std::pair{&directory_.resource_templates,
                        ListVersion{"resourceTemplates", generations_.resource_templates}};
    const auto cursor = params.find("cursor");
    auto page =
        list_page(*entries, version, cursor == params.end() ? Json() : *cursor, options_.list_page_size);
    if (!page) {
        reply->respond(
            jsonrpc_error(id, mcp_error::kInvalidParams,
                          "Invalid cursor: list " + std::string(version.list) + " again from the start"));
        return;
    }
    reply->respond(jsonrpc_result(id, std::move(*page)));
}

void McpServer::route_request(McpSession& session, const Json& id, const std::string& method, Json params,
                              const std::shared_ptr<ReplyChannel>& reply) {
    // The prompt's routed name back to the server's own, in `holder[field]`.
    const auto route_prompt = [&](Json& holder, const char* field) -> const std::string* {
        const auto name = holder.find(field);
        if (name == holder.end() || !name->is_string()) return nullptr;
        const auto route = directory_.prompt_routes.find(name->get<std::string>());
        if (route == directory_.prompt_routes.end()) return nullptr;
        *name = route->second.tool;
        return &route->second.server_id;
    };
    const auto route_uri = [&](const Json& holder) -> const std::string* {
        const auto uri = holder.find("uri");
        if (uri == holder.end() || !uri->is_string()) return nullptr;
        const auto by_template = directory_.template_servers.find(uri->get<std::string>());
        if (by_template != directory_.template_servers.end()) return &by_template->second;
        const auto owners = directory_.owners_of_uri(uri->get<std::string>());
        if (owners.other_server) {
            tell_clash("the templates " + *owners.uri_template + " of " + *owners.server + " and " +
                           *owners.other_template + " of " + *owners.other_server + " (both match " +
                           uri->get<std::string>() + ")",
                       *owners.uri_template + " " + *owners.other_template);
        }
        return owners.server;
    };
    const std::string* server_id = nullptr;
    if (method == "prompts/get") {
        server_id = route_prompt(params, "name");
    } else if (method == "completion/complete") {
        auto ref = params.find("ref");
        if (ref != params.end() && ref->is_object()) {
            const std::string type = ref->value("type", "");
            server_id = type == "ref/prompt"     ? route_prompt(*ref, "name")
                        : type == "ref/resource" ? route_uri(*ref)
                                                 : nullptr;
        }
    } else {
        server_id = route_uri(params);
    }
    if (!server_id) {
        reply->respond(
            jsonrpc_error(id, mcp_error::kInvalidParams, "No server offers what " + method + " names"));
        return;
    }
    if (method == "resources/subscribe" || method == "resources/unsubscribe") {
        if (!track_subscription(session, method == "resources/subscribe", params["uri"].get<std::string>(),
                                id, reply)) {
            return;
        }
    }
    const std::string target = *server_id;  // the directory may be rebuilt while the request goes out
    forward(session, id, target, method, params, reply);
}

bool McpServer::track_subscription(McpSession& session, bool subscribe, const std::string& uri,
                                   const Json& id, const std::shared_ptr<ReplyChannel>& reply) {
    auto& count = subscribers_[uri];
    if (subscribe) {
        if (session.subscriptions.contains(uri)) {
            reply->respond(jsonrpc_result(id, Json::object()));
            return false;
        }
        if (session.subscriptions.size() >= kMaxSubscriptionsPerSession) {
            if (count == 0) subscribers_.erase(uri);
            reply->respond(
                jsonrpc_error(id, mcp_error::kInvalidRequest, "Too many subscriptions in this session"));
            return false;
        }
        session.subscriptions.insert(uri);
        // The server is asked once however many sessions subscribe.
        if (++count > 1) {
            reply->respond(jsonrpc_result(id, Json::object()));
            return false;
        }
        return true;
    }
    if (!session.subscriptions.erase(uri)) {
        if (count == 0) subscribers_.erase(uri);
        reply->respond(jsonrpc_result(id, Json::object()));
        return false;
    }
    // The server is told only when no session holds the subscription any more.
    if (--count > 0) {
        reply->respond(jsonrpc_result(id, Json::object()));
        return false;
    }
    subscribers_.erase(uri);
    return true;
}

void McpServer::relay_server_notification(const std::string& server_id, const Json& notification) {
    if (!notify_) return;
    const std::string method = notification.value("method", "");
    if (method == "notifications/message") {
        const auto& params = notification.contains("params") ? notification["params"] : Json();
        const Json level = params.is_object() ? params.value("level", Json()) : Json();
        if (!is_log_level(level)) return;
        const std::size_t rank = log_rank(level.get<std::string>());
        const auto admits = [rank](const McpSession& session) { return rank >= log_rank(session.log_level); };
        notify_(notification,
                [&](const McpSession& session) { return session.server_id == server_id && admits(session); });
        notify_(from_server(server_id, notification),
                [&](const McpSession& session) { return session.server_id.empty() && admits(session); });
        return;
    }
    notify_(notification, [&](const McpSession& session) { return session.server_id == server_id; });
    if (method != "notifications/resources/updated") return;
    const auto& params = notification.contains("params") ? notification["params"] : Json();
    const Json uri = params.is_object() ? params.value("uri", Json()) : Json();
    if (!uri.is_string()) return;
    notify_(notification, [&](const McpSession& session) {
        return session.server_id.empty() && session.subscriptions.contains(uri.get<std::string>());
    });
}

void McpServer::ask_client(ClientRequest request, DoneHandler answer) {
    // The client of the server's newest call in flight: the one its request is most likely about.
    std::shared_ptr<PendingCall> call;
    for (auto it = in_flight_->rbegin(); it != in_flight_->rend() && !call; ++it) {
        auto candidate = it->second.lock();
        if (candidate && !candidate->finished && candidate->server_id == request.server_id) call = candidate;
    }
    if (!call || !can_answer(call->session->client_capabilities, request)) {
        return answer(ToolOutcome::failure(
            mcp_error::kMethodNotFound,
            call ? "The client does not offer " + request.method : "No client call in flight to ask"));
    }
    McpSession& session = *call->session;
    if (session.asks.size() >= kMaxAsksPerSession) {
        return answer(
            ToolOutcome::failure(mcp_error::kInternalError, "Too many requests waiting for this client"));
    }
    const Json id = "orbitdesk-" + std::to_string(++session.asks_sent);
    auto ask = std::make_shared<PendingAsk>(io_);
    ask->answer = std::move(answer);
    const std::string key = id_key(id);
    session.asks[key] = ask;
    ask->timer.expires_after(options_.call_timeout);
    ask->timer.async_wait([weak = std::weak_ptr<PendingAsk>(ask), session = &session,
                           key](boost::system::error_code error) {
        auto pending = weak.lock();
        if (error || !pending) return;
        session->asks.erase(key);
        pending->answer(ToolOutcome::failure(mcp_error::kInternalError, "The client did not answer in time"));
    });
    Json message{{"jsonrpc", "2.0"}, {"id", id}, {"method", request.method}, {"params", request.params}};
    if (!call->reply->ask(message)) {
        session.asks.erase(key);
        ask->timer.cancel();
        ask->answer(ToolOutcome::failure(mcp_error::kInternalError, "The client's stream is closed"));
    }
}

void McpServer::take_answer(McpSession& session, const Json& response) {
    const auto found = session.asks.find(id_key(response["id"]));
    if (found == session.asks.end()) return;
    const auto ask = found->second;
    session.asks.erase(found);
    ask->timer.cancel();
    const auto error = response.find("error");
    if (error != response.end() && !error->is_null()) {
        ask->answer(ToolOutcome{nullptr, error->is_object()
                                             ? *error
                                             : Json{{"code", mcp_error::kInternalError},
                                                    {"message", "The client answered an error"}}});
    } else {
        ask->answer(ToolOutcome::success(response.value("result", Json::object())));
    }
}

void McpServer::handle_notification(McpSession& session, const Json& message) {
    if (!message.contains("method") && message.contains("id")) return take_answer(session, message);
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
    for (const auto& uri : std::exchange(session.subscriptions, {})) {
        const auto count = subscribers_.find(uri);
        if (count != subscribers_.end() && --count->second == 0) subscribers_.erase(count);
    }
    const auto calls = session.calls;  // abandoning erases
    for (const auto& [key, call] : calls) call->abandon(mcp_error::kRequestCancelled, "Session ended");
    const auto asks = std::exchange(session.asks, {});
    for (const auto& [key, ask] : asks) {
        ask->timer.cancel();
        ask->answer(ToolOutcome::failure(mcp_error::kInternalError, "The client's session ended"));
    }
}

}  // namespace orbitdesk::gateway
