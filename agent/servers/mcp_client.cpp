#include "agent/servers/mcp_client.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <initializer_list>

#include "agent/json_document.hpp"
#include "common/utf8.hpp"

namespace orbitdesk::agent::servers {

namespace {

using OJson = nlohmann::ordered_json;

// What one server may offer per list; the rest is left out (the record that goes to the app
// carries the tools). A tool sits five levels deep in the record the app saves back, which may
// nest 64 levels.
constexpr ListingBounds kListingBounds{1000, 1024 * 1024, 100, kMaxJsonNesting - 8};

struct ListSpec {
    const char* method;
    const char* field;      // of the answer, holding the page's entries
    const char* key_field;  // what names an entry
    const char* label;
};

const ListSpec& list_spec(McpClient::ListKind kind) {
    static const std::array<ListSpec, 4> specs = {{
        {"tools/list", "tools", "name", "tools"},
        {"prompts/list", "prompts", "name", "prompts"},
        {"resources/list", "resources", "uri", "resources"},
        {"resources/templates/list", "resourceTemplates", "uriTemplate", "resource templates"},
    }};
    return specs[static_cast<std::size_t>(kind)];
}

constexpr std::size_t kNonMcpSampleBytes = 200;
constexpr std::size_t kMaxLoggerBytes = 256;

// The string members of `from` named in `fields` that are no longer than their bound; a longer one is
// left out rather than cut (a cut address leads nowhere).
Json bounded_strings(const Json& from, std::initializer_list<std::pair<const char*, std::size_t>> fields) {
    Json kept = Json::object();
    if (!from.is_object()) return kept;
    for (const auto& [name, limit] : fields) {
        const auto found = from.find(name);
        if (found != from.end() && found->is_string() && found->get_ref<const std::string&>().size() <= limit)
            kept[name] = *found;
    }
    return kept;
}

// What the app may show of a server's own description of itself.
Json server_info_from(const Json& info) {
    Json kept = bounded_strings(
        info, {{"name", 256}, {"title", 256}, {"version", 256}, {"description", 4096}, {"websiteUrl", 2048}});
    if (info.is_object() && info.contains("icons") && info["icons"].is_array() && !info["icons"].empty()) {
        Json icon = bounded_strings(info["icons"][0], {{"src", 16 * 1024}, {"mimeType", 256}, {"theme", 32}});
        if (icon.contains("src")) kept["icons"] = Json::array({std::move(icon)});
    }
    return kept;
}

std::string compact_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// What a client of this server alone is told of it. The capabilities are kept whole up to a
// bound, else only their names.
gateway::ServerFacts server_facts_from(const Json& result, const Json& server_info) {
    constexpr std::size_t kMaxCapabilityBytes = 64 * 1024;
    constexpr std::size_t kMaxInstructionBytes = 64 * 1024;
    gateway::ServerFacts facts;
    facts.server_info = server_info;
    const Json capabilities = result.value("capabilities", Json::object());
    if (capabilities.is_object()) {
        if (compact_text(capabilities).size() <= kMaxCapabilityBytes) {
            facts.capabilities = capabilities;
        } else {
            for (const auto& [name, value] : capabilities.items()) facts.capabilities[name] = Json::object();
        }
    }
    const Json instructions = result.value("instructions", Json());
    if (instructions.is_string() && instructions.get_ref<const std::string&>().size() <= kMaxInstructionBytes)
        facts.instructions = instructions.get<std::string>();
    return facts;
}

// MCP has eight levels; the activity log knows five.
std::string activity_level(const std::string& mcp_level) {
    if (mcp_level == "debug" || mcp_level == "info" || mcp_level == "warning" || mcp_level == "error" ||
        mcp_level == "critical") {
        return mcp_level;
    }
    if (mcp_level == "notice") return "info";
    if (mcp_level == "alert" || mcp_level == "emergency") return "critical";
    return "info";
}

bool is_accepted_version(const Json& version) {
    if (!version.is_string()) return false;
    return std::find(kAcceptedMcpVersions.begin(), kAcceptedMcpVersions.end(), version.get<std::string>()) !=
           kAcceptedMcpVersions.end();
}

std::string seconds_text(milliseconds limit) {
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

}  // namespace

McpClient::McpClient(boost::asio::io_context& io, std::string id, const SupervisorOptions& options,
                     std::shared_ptr<ServerTransport> transport, Events events)
    : io_(io),
      id_(std::move(id)),
      options_(options),
      transport_(std::move(transport)),
      events_(std::move(events)),
      dropped_timer_(io),
      limiter_(options.log_lines_per_second, milliseconds(1000)) {}

Status McpClient::start() {
    peer_ = std::make_shared<JsonRpcPeer>(io_.get_executor(), [weak = weak_from_this()](std::string text) {
        if (auto self = weak.lock()) self->transport_->send(std::move(text));
    });
    peer_->on_request("ping", [](const Json&) { return RpcOutcome::success(Json::object()); });
    // A client whose call the server handles may answer these; without one the agent answers
    // roots itself (the workspace folders) and refuses the others.
    peer_->on_deferred_request("roots/list", [this](const Json& params, JsonRpcPeer::Answer answer) {
        ask_client("roots/list", params, [this, answer = std::move(answer)](gateway::ToolOutcome outcome) {
            if (!outcome.failed()) return answer(RpcOutcome{std::move(outcome.result), nullptr});
            answer(
                RpcOutcome::success(Json{{"roots", events_.roots ? Json(events_.roots()) : Json::array()}}));
        });
    });
    for (const char* method : {"sampling/createMessage", "elicitation/create"}) {
        peer_->on_deferred_request(method, [this, method](const Json& params, JsonRpcPeer::Answer answer) {
            ask_client(method, params, [answer = std::move(answer)](gateway::ToolOutcome outcome) {
                answer(RpcOutcome{std::move(outcome.result), std::move(outcome.error)});
            });
        });
    }
    // Before the server is running its first listings are still to come.
    peer_->on_notification("notifications/tools/list_changed", [this](const Json&) {
        if (running_) list(ListKind::kTools);
    });
    peer_->on_notification("notifications/prompts/list_changed", [this](const Json&) {
        if (running_ && listings_[index(ListKind::kPrompts)].offered) list(ListKind::kPrompts);
    });
    peer_->on_notification("notifications/resources/list_changed", [this](const Json&) {
        if (!running_ || !listings_[index(ListKind::kResources)].offered) return;
        list(ListKind::kResources);
        list(ListKind::kResourceTemplates);
    });
    peer_->on_notification("notifications/message", [this](const Json& params) {
        on_server_message(params);
        relay("notifications/message", params);
    });
    peer_->on_other_notification(
        [this](const std::string& method, const Json& params) { relay(method, params); });
    peer_->on_notification("notifications/progress", [this](const Json& params) {
        const auto token = params.find("progressToken");
        if (token == params.end() || !token->is_string()) return;
        const auto handler = progress_handlers_.find(token->get<std::string>());
        if (handler == progress_handlers_.end()) return;
        Json progress = params;
        progress.erase("progressToken");
        handler->second(std::move(progress));
    });

    ServerTransport::Events transport_events;
    const auto weak = weak_from_this();
    transport_events.message = [weak](std::string_view text) {
        if (auto self = weak.lock()) self->on_message(text);
    };
    transport_events.too_large = [weak](std::optional<std::int64_t> id) {
        if (auto self = weak.lock()) self->on_too_large(id);
    };
    transport_events.diagnostic = [weak](std::string_view line) {
        if (auto self = weak.lock()) self->on_diagnostic(line);
    };
    transport_events.failed = [weak](const std::string& reason) {
        auto self = weak.lock();
        if (self && !self->exited_) self->events_.failed(reason);
    };
    transport_events.closed = [weak](const ExitStatus& status) {
        if (auto self = weak.lock()) self->on_closed(status);
    };
    if (auto started = transport_->start(std::move(transport_events)); !started) {
        peer_->close("the server did not start");
        return started;
    }
    handshake();
    return ok_status();
}

void McpClient::warn(const std::string& message) {
    if (!events_.warning) return;
    if (limiter_.admit(LineRateLimiter::Clock::now())) events_.warning(message);
}

void McpClient::handshake() {
    Json params{{"protocolVersion", kMcpProtocolVersion},
                {"capabilities",
                 {{"roots", {{"listChanged", true}}},
                  {"sampling", Json::object()},
                  {"elicitation", {{"form", Json::object()}, {"url", Json::object()}}}}},
                {"clientInfo", {{"name", "orbitdesk-edge-sidecar"}, {"version", ORBITDESK_AGENT_VERSION}}}};
    peer_->request("initialize", std::move(params), options_.initialize_limit, [this](RpcOutcome outcome) {
        if (stopping_ || exited_) return;
        if (outcome.failed()) {
            const bool timed_out = outcome.error.value("code", 0) == jsonrpc_code::kTimedOut;
            std::string reason =
                timed_out ? "No answer to initialize within " + seconds_text(options_.initialize_limit)
                          : "initialize failed: " + outcome.error_text();
            if (non_mcp_output_) reason += "; its output is not MCP: \"" + *non_mcp_output_ + "\"";
            events_.failed(reason);
            return;
        }
        const Json& result = outcome.result;
        const Json version = result.is_object() ? result.value("protocolVersion", Json()) : Json();
        if (!is_accepted_version(version)) {
            events_.failed("Unsupported MCP protocol version " + version.dump());
            return;
        }
        transport_->protocol_agreed(version.get<std::string>());
        server_info_ = server_info_from(result.value("serverInfo", Json()));
        facts_ = server_facts_from(result, server_info_);
        peer_->notify("notifications/initialized", nullptr);
        const Json capabilities = result.value("capabilities", Json::object());
        if (capabilities.is_object() && capabilities.contains("logging")) {
            peer_->request("logging/setLevel", Json{{"level", "info"}}, options_.initialize_limit,
                           [](RpcOutcome) {});
        }
        // What else the server offers is listed once its tools are: a server is RUNNING as soon
        // as its tools are known.
        if (capabilities.is_object()) {
            listings_[index(ListKind::kPrompts)].offered = capabilities.contains("prompts");
            listings_[index(ListKind::kResources)].offered = capabilities.contains("resources");
            listings_[index(ListKind::kResourceTemplates)].offered = capabilities.contains("resources");
        }
        if (capabilities.is_object() && capabilities.contains("tools")) {
            list(ListKind::kTools);
        } else {
            finish_listing(ListKind::kTools, {});
        }
    });
}

void McpClient::list(ListKind kind) {
    Listing& listing = listings_[index(kind)];
    if (listing.busy) {
        listing.again = true;
        return;
    }
    listing.busy = true;
    list_page(kind, {}, std::make_shared<BoundedListing>(kListingBounds, list_spec(kind).key_field), 0);
}

void McpClient::list_page(ListKind kind, std::string cursor, std::shared_ptr<BoundedListing> gathered,
                          int page) {
    const ListSpec& spec = list_spec(kind);
    Json params = Json::object();
    if (!cursor.empty()) params["cursor"] = cursor;
    peer_->request(
        spec.method, std::move(params), options_.initialize_limit,
        [this, kind, cursor, gathered = std::move(gathered), page](RpcOutcome outcome) mutable {
            if (stopping_ || exited_) return;
            const ListSpec& spec = list_spec(kind);
            if (outcome.failed() || !outcome.result.is_object() || !outcome.result.contains(spec.field) ||
                !outcome.result[spec.field].is_array()) {
                listings_[index(kind)].busy = false;
                const std::string reason =
                    outcome.failed() ? std::string(spec.method) + " failed: " + outcome.error_text()
                                     : std::string(spec.method) + " answered no list of " + spec.label;
                if (kind == ListKind::kTools && !running_) {
                    events_.failed(reason);
                } else {
                    emit_log(OJson{{"logger", "supervisor"},
                                   {"type", "log"},
                                   {"level", "warning"},
                                   {"message", reason}});
                }
                return;
            }
            const std::size_t deep_before = gathered->too_deep();
            const bool fits = gathered->take_page(outcome.result[spec.field]);
            if (gathered->too_deep() > deep_before) {
                warn(std::to_string(gathered->too_deep() - deep_before) + " " + spec.label +
                     " nested deeper than " + std::to_string(kListingBounds.max_nesting) +
                     " levels left out");
            }
            const Json next = outcome.result.value("nextCursor", Json());
            const bool more =
                next.is_string() && !next.get<std::string>().empty() && next.get<std::string>() != cursor;
            if (!fits) {
                warn("Offers more than " + std::to_string(kListingBounds.max_items) + " " + spec.label +
                     " or " + mib_text(kListingBounds.max_bytes) + " of them; the first " +
                     std::to_string(gathered->size()) + " are used");
            } else if (more && !gathered->may_ask_page(page + 1)) {
                warn(std::string(spec.method) + " went on past " + std::to_string(kListingBounds.max_pages) +
                     " pages; the " + spec.label + " of those are used");
            } else if (more) {
                list_page(kind, next.get<std::string>(), std::move(gathered), page + 1);
                return;
            }
            finish_listing(kind, gathered->take());
        });
}

void McpClient::finish_listing(ListKind kind, std::vector<Json> entries) {
    Listing& listing = listings_[index(kind)];
    listing.busy = false;
    const bool changed = entries != listing.entries;
    listing.entries = std::move(entries);
    if (kind == ListKind::kTools) {
        const bool first = !running_;
        running_ = true;
        if (first) {
            events_.running();
            list_offered_features();
        } else if (changed) {
            events_.tools_changed();
        }
    } else if (changed || !listing.listed) {
        listing.listed = true;
        if (events_.features_changed) events_.features_changed();
    }
    if (std::exchange(listing.again, false)) list(kind);
}

void McpClient::list_offered_features() {
    for (const ListKind kind : {ListKind::kPrompts, ListKind::kResources, ListKind::kResourceTemplates}) {
        if (listings_[index(kind)].offered) list(kind);
    }
}

void McpClient::on_server_message(const Json& params) {
    if (!admit_line()) return;
    const Json data = params.value("data", Json());
    OJson payload{{"logger", params.contains("logger") && params["logger"].is_string()
                                 ? valid_utf8_prefix(params["logger"].get<std::string>(), kMaxLoggerBytes)
                                 : id_},
                  {"type", "notification"},
                  {"level", activity_level(params.value("level", std::string("info")))},
                  {"message", valid_utf8_prefix(data.is_string() ? data.get<std::string>()
                                                                 : data.dump(-1, ' ', false,
                                                                             Json::error_handler_t::replace),
                                                options_.log_line_bytes)}};
    // Structured data rides along whole only while it is as small as a line may be.
    if (data.is_structured() && compact_text(data).size() <= options_.log_line_bytes) payload["extra"] = data;
    emit_log(std::move(payload));
}

// Asked before a line's entry is built: in a flood nearly every line is refused, and building and
// freeing an entry for each took about half the time the agent spent on the flood.
bool McpClient::admit_line() {
    if (limiter_.admit(LineRateLimiter::Clock::now())) return true;
    // A refused line: one line per window says how many there were.
    if (dropped_timer_.expiry() > LineRateLimiter::Clock::now()) return false;
    dropped_timer_.expires_at(limiter_.window_end());
    dropped_timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        auto self = weak.lock();
        if (error || !self) return;
        const std::size_t dropped = self->limiter_.take_dropped();
        if (dropped == 0) return;
        self->emit_log(OJson{{"logger", "supervisor"},
                             {"type", "log"},
                             {"level", "warning"},
                             {"message", std::to_string(dropped) + " lines dropped"}});
    });
    return false;
}

void McpClient::emit_log(OJson payload) {
    if (events_.log) events_.log(std::move(payload));
}

void McpClient::on_message(std::string_view text) {
    const auto incoming = peer_->handle_text(text);
    if (incoming == JsonRpcPeer::Incoming::kHandled) return;
    if (incoming == JsonRpcPeer::Incoming::kTooDeep) {
        warn("Dropped a message nested deeper than " + std::to_string(kMaxJsonNesting) + " levels");
        return;
    }
    on_output(valid_utf8_prefix(text, options_.log_line_bytes));
}

// An answer too large to read: the request it answers fails now rather than at its time limit.
void McpClient::on_too_large(std::optional<std::int64_t> id) {
    if (id) peer_->fail(*id, jsonrpc_code::kResultTooLarge, kResultTooLargeMessage);
    on_output("(a message over " + mib_text(kMaxServerMessageBytes) + ", dropped)");
}

void McpClient::on_output(std::string text) {
    if (!non_mcp_output_) non_mcp_output_ = valid_utf8_prefix(text, kNonMcpSampleBytes);
    if (admit_line()) {
        emit_log(OJson{{"logger", transport_->output_name()},
                       {"type", "stdout_error"},
                       {"level", "warning"},
                       {"message", std::move(text)}});
    }
}

void McpClient::on_diagnostic(std::string_view line) {
    std::string text = to_valid_utf8(line);
    if (tail_.size() >= options_.stderr_tail_lines) tail_.pop_front();
    if (!admit_line()) {
        tail_.push_back(std::move(text));
        return;
    }
    tail_.push_back(text);
    emit_log(OJson{{"logger", transport_->diagnostic_name()},
                   {"type", "log"},
                   {"level", "info"},
                   {"message", std::move(text)}});
}

void McpClient::stop(std::vector<ProcessIdentity> strays) {
    if (stopping_ || exited_) return;
    stopping_ = true;
    transport_->stop(std::move(strays));
}

void McpClient::on_closed(const ExitStatus& status) {
    if (exited_) return;
    exited_ = true;
    running_ = false;
    progress_handlers_.clear();
    const auto self = shared_from_this();
    peer_->close("the server exited");
    events_.exited(status);
}

gateway::CancelCall McpClient::call_tool(const std::string& tool, Json arguments, bool wants_progress,
                                         gateway::ProgressHandler on_progress, gateway::DoneHandler done) {
    return request("tools/call", Json{{"name", tool}, {"arguments", std::move(arguments)}}, wants_progress,
                   std::move(on_progress), std::move(done));
}

gateway::CancelCall McpClient::request(const std::string& method, Json params, bool wants_progress,
                                       gateway::ProgressHandler on_progress, gateway::DoneHandler done) {
    if (!is_running()) {
        boost::asio::post(io_, [done = std::move(done), id = id_] {
            done(
                gateway::ToolOutcome::failure(jsonrpc_code::kPeerClosed, "server " + id + " is not running"));
        });
        return [] {};
    }
    if (!params.is_object()) params = Json::object();
    std::string token;
    if (params.contains("_meta") && params["_meta"].is_object()) params["_meta"].erase("progressToken");
    if (wants_progress && on_progress) {
        // Our own token: two clients may pick the same one for calls to one server.
        token = "orbitdesk-" + std::to_string(next_progress_token_++);
        if (!params.contains("_meta") || !params["_meta"].is_object()) params["_meta"] = Json::object();
        params["_meta"]["progressToken"] = token;
        progress_handlers_.emplace(token, std::move(on_progress));
    }
    // Known once the request is sent; the answer always comes later than that.
    auto call_id = std::make_shared<JsonRpcPeer::RequestId>(0);
    const auto id = peer_->request(
        method, std::move(params), options_.tool_call_limit,
        [weak = weak_from_this(), token, call_id, done = std::move(done)](RpcOutcome outcome) {
            auto self = weak.lock();
            if (self && !token.empty()) self->progress_handlers_.erase(token);
            if (self && outcome.failed() && outcome.error.value("code", 0) == jsonrpc_code::kTimedOut) {
                self->peer_->notify("notifications/cancelled",
                                    Json{{"requestId", *call_id}, {"reason", "timed out"}});
            }
            done(gateway::ToolOutcome{std::move(outcome.result), std::move(outcome.error)});
        });
    *call_id = id;
    return [weak = weak_from_this(), id, token] {
        auto self = weak.lock();
        if (!self) return;
        if (!token.empty()) self->progress_handlers_.erase(token);
        if (self->peer_->forget(id)) {
            self->peer_->notify("notifications/cancelled",
                                Json{{"requestId", id}, {"reason", "cancelled by the client"}});
        }
    };
}

void McpClient::ask_client(const std::string& method, const Json& params, gateway::DoneHandler answer) {
    if (!events_.client_request) {
        return answer(gateway::ToolOutcome::failure(jsonrpc_code::kMethodNotFound, "No client to ask"));
    }
    events_.client_request(method, params, std::move(answer));
}

void McpClient::relay(const std::string& method, const Json& params) {
    if (!running_ || !events_.notification) return;
    Json notification{{"jsonrpc", "2.0"}, {"method", method}};
    if (!params.is_null()) notification["params"] = params;
    events_.notification(notification);
}

void McpClient::notify_roots_changed() {
    if (running_ && peer_) peer_->notify("notifications/roots/list_changed", nullptr);
}

}  // namespace orbitdesk::agent::servers
