#include "agent/servers/stdio_server.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <initializer_list>
#include <span>

#include "agent/json_document.hpp"
#include "agent/servers/cut_message_id.hpp"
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

const ListSpec& list_spec(StdioServer::ListKind kind) {
    static const std::array<ListSpec, 4> specs = {{
        {"tools/list", "tools", "name", "tools"},
        {"prompts/list", "prompts", "name", "prompts"},
        {"resources/list", "resources", "uri", "resources"},
        {"resources/templates/list", "resourceTemplates", "uriTemplate", "resource templates"},
    }};
    return specs[static_cast<std::size_t>(kind)];
}

// As large as a request the /mcp endpoint takes.
constexpr std::size_t kMaxStdoutMessageBytes = 8 * 1024 * 1024;
// Our requests and answers waiting behind the one being written to a server: one that stops
// reading is stopped.
constexpr std::size_t kMaxUnreadInputBytes = 4 * 1024 * 1024;
constexpr std::size_t kNonMcpSampleBytes = 200;
constexpr std::size_t kMaxLoggerBytes = 256;

std::string mib_text(std::size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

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

std::string cut_text(std::string_view text, std::size_t limit) {
    std::string valid = to_valid_utf8(text);
    if (valid.size() <= limit) return valid;
    std::size_t end = 0;
    while (end < valid.size()) {
        const auto step = utf8_step(valid, end);
        if (end + step.length > limit) break;
        end += step.length;
    }
    valid.resize(end);
    return valid;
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

// One read buffer for the pipes of every server: a read happens only inside its own handler on
// the io thread and its bytes are split into lines before the handler returns, so no server needs
// a buffer of its own (at 2,000 servers those came to 160 MiB).
std::span<char> shared_read_buffer() {
    thread_local std::array<char, 64 * 1024> buffer;
    return buffer;
}

// Reads what the (non-blocking) pipe holds into the shared buffer and hands it on, `on_read(error,
// bytes)` with eof once the writers are gone; when it holds nothing yet, waits until it does.
template <typename OnRead>
void read_or_wait(boost::asio::posix::stream_descriptor& pipe, OnRead on_read) {
    boost::system::error_code error;
    if (!pipe.is_open()) error = boost::asio::error::operation_aborted;
    std::size_t got = 0;
    const auto buffer = shared_read_buffer();
    if (!error) got = pipe.read_some(boost::asio::buffer(buffer.data(), buffer.size()), error);
    if (error == boost::asio::error::would_block) {
        pipe.async_wait(
            boost::asio::posix::stream_descriptor::wait_read,
            [&pipe, on_read = std::move(on_read)](const boost::system::error_code& waited) mutable {
                if (waited) {
                    on_read(waited, std::string_view());
                    return;
                }
                read_or_wait(pipe, std::move(on_read));
            });
        return;
    }
    on_read(error, std::string_view(buffer.data(), got));
}

// The next read of the pipe, from the loop. It reads before it waits: a wait reports only what
// arrives after it began, and a full buffer may have left more behind.
template <typename OnRead>
void read_when_ready(boost::asio::posix::stream_descriptor& pipe, OnRead on_read) {
    boost::asio::post(pipe.get_executor(), [&pipe, on_read = std::move(on_read)]() mutable {
        read_or_wait(pipe, std::move(on_read));
    });
}

}  // namespace

StdioServer::StdioServer(boost::asio::io_context& io, std::string id, const SupervisorOptions& options,
                         GroupRegistry* groups, Events events)
    : io_(io),
      id_(std::move(id)),
      options_(options),
      groups_(groups),
      events_(std::move(events)),
      stdout_lines_(kMaxStdoutMessageBytes),
      stderr_lines_(options.log_line_bytes),
      stop_timer_(io),
      drain_timer_(io),
      dropped_timer_(io),
      limiter_(options.log_lines_per_second, milliseconds(1000)) {}

StdioServer::~StdioServer() {
    // The supervisor keeps a server until it has exited; this only guards against a leak.
    if (child_.pid > 0 && !exited_) {
        signal_group(SIGKILL);
        int status = 0;
        ::waitpid(child_.pid, &status, 0);
        if (groups_) groups_->remove(child_.pid);
    }
}

Status StdioServer::start(const LaunchSpec& spec) {
    auto spawned = spawn_in_own_group(spec);
    if (!spawned) return Status::failure(spawned.error());
    child_ = spawned.value();
    if (groups_) groups_->add(child_.pid);
    watch_exit();
    stdin_.emplace(io_, child_.stdin_fd);
    stdout_.emplace(io_, child_.stdout_fd);
    stderr_.emplace(io_, child_.stderr_fd);
    stdout_->non_blocking(true);  // read only when ready, never waiting in the read itself
    stderr_->non_blocking(true);
    stdout_open_ = stderr_open_ = true;

    peer_ = std::make_shared<JsonRpcPeer>(io_.get_executor(), [weak = weak_from_this()](std::string text) {
        if (auto self = weak.lock()) self->write_line(std::move(text));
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

    read_stdout();
    read_stderr();
    handshake();
    return ok_status();
}

// Each server waits on its own exit: no signal that makes every server look, and children of
// other parts of the agent are never reaped here.
void StdioServer::watch_exit() {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child_.pid, 0));
    if (pidfd < 0) {
        // Only when out of descriptors: look again shortly rather than never.
        drain_timer_.expires_after(milliseconds(100));
        drain_timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
            auto self = weak.lock();
            if (error || !self || self->exited_) return;
            self->reap();
            if (!self->exited_) self->watch_exit();
        });
        return;
    }
    exit_watch_.emplace(io_, pidfd);
    exit_watch_->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                            [weak = weak_from_this()](const boost::system::error_code& error) {
                                auto self = weak.lock();
                                if (error || !self) return;
                                self->reap();
                            });
}

void StdioServer::warn(const std::string& message) {
    if (!events_.warning) return;
    if (limiter_.admit(LineRateLimiter::Clock::now())) events_.warning(message);
}

void StdioServer::handshake() {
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

void StdioServer::list(ListKind kind) {
    Listing& listing = listings_[index(kind)];
    if (listing.busy) {
        listing.again = true;
        return;
    }
    listing.busy = true;
    list_page(kind, {}, std::make_shared<BoundedListing>(kListingBounds, list_spec(kind).key_field), 0);
}

void StdioServer::list_page(ListKind kind, std::string cursor, std::shared_ptr<BoundedListing> gathered,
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

void StdioServer::finish_listing(ListKind kind, std::vector<Json> entries) {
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

void StdioServer::list_offered_features() {
    for (const ListKind kind : {ListKind::kPrompts, ListKind::kResources, ListKind::kResourceTemplates}) {
        if (listings_[index(kind)].offered) list(kind);
    }
}

void StdioServer::on_server_message(const Json& params) {
    if (!admit_line()) return;
    const Json data = params.value("data", Json());
    OJson payload{
        {"logger", params.contains("logger") && params["logger"].is_string()
                       ? cut_text(params["logger"].get<std::string>(), kMaxLoggerBytes)
                       : id_},
        {"type", "notification"},
        {"level", activity_level(params.value("level", std::string("info")))},
        {"message", cut_text(data.is_string() ? data.get<std::string>()
                                              : data.dump(-1, ' ', false, Json::error_handler_t::replace),
                             options_.log_line_bytes)}};
    // Structured data rides along whole only while it is as small as a line may be.
    if (data.is_structured() && compact_text(data).size() <= options_.log_line_bytes) payload["extra"] = data;
    emit_log(std::move(payload));
}

// Asked before a line's entry is built: in a flood nearly every line is refused, and building and
// freeing an entry for each took about half the time the agent spent on the flood.
bool StdioServer::admit_line() {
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

void StdioServer::emit_log(OJson payload) {
    if (events_.log) events_.log(std::move(payload));
}

void StdioServer::on_stdout_line(std::string_view line, bool cut) {
    if (trim_ascii(line).empty()) return;
    if (!cut) {
        const auto incoming = peer_->handle_text(line);
        if (incoming == JsonRpcPeer::Incoming::kHandled) return;
        if (incoming == JsonRpcPeer::Incoming::kTooDeep) {
            warn("Dropped a message nested deeper than " + std::to_string(kMaxJsonNesting) + " levels");
            return;
        }
    }
    // An answer too large to read: the request it answers fails now rather than at its time limit.
    if (cut) {
        if (const auto id = cut_message_id(line, stdout_lines_.cut_tail()))
            peer_->fail(*id, jsonrpc_code::kResultTooLarge, kResultTooLargeMessage);
    }
    const std::string text = cut ? "(a message over " + mib_text(kMaxStdoutMessageBytes) + ", dropped)"
                                 : cut_text(line, options_.log_line_bytes);
    if (!non_mcp_output_) non_mcp_output_ = cut_text(text, kNonMcpSampleBytes);
    if (admit_line()) {
        emit_log(
            OJson{{"logger", "stdout"}, {"type", "stdout_error"}, {"level", "warning"}, {"message", text}});
    }
}

void StdioServer::on_stderr_line(std::string_view line, bool) {
    std::string text = to_valid_utf8(line);
    if (tail_.size() >= options_.stderr_tail_lines) tail_.pop_front();
    if (!admit_line()) {
        tail_.push_back(std::move(text));
        return;
    }
    tail_.push_back(text);
    emit_log(OJson{{"logger", "stderr"}, {"type", "log"}, {"level", "info"}, {"message", std::move(text)}});
}

void StdioServer::read_stdout() {
    read_when_ready(*stdout_, [self = shared_from_this()](const boost::system::error_code& error,
                                                          std::string_view bytes) {
        const auto on_line = [&self](std::string_view line, bool cut) { self->on_stdout_line(line, cut); };
        if (!error) {
            self->stdout_lines_.feed(bytes, on_line);
            if (self->stdout_ && self->stdout_->is_open()) self->read_stdout();
            return;
        }
        if (error == boost::asio::error::operation_aborted) return;
        self->stdout_lines_.finish(on_line);
        self->stdout_open_ = false;
        if (self->exited_ && !self->stderr_open_) self->finish();
    });
}

void StdioServer::read_stderr() {
    read_when_ready(*stderr_, [self = shared_from_this()](const boost::system::error_code& error,
                                                          std::string_view bytes) {
        const auto on_line = [&self](std::string_view line, bool cut) { self->on_stderr_line(line, cut); };
        if (!error) {
            self->stderr_lines_.feed(bytes, on_line);
            if (self->stderr_ && self->stderr_->is_open()) self->read_stderr();
            return;
        }
        if (error == boost::asio::error::operation_aborted) return;
        self->stderr_lines_.finish(on_line);
        self->stderr_open_ = false;
        if (self->exited_ && !self->stdout_open_) self->finish();
    });
}

void StdioServer::write_line(std::string text) {
    if (!stdin_ || !stdin_->is_open()) return;
    text += '\n';
    // The message being written does not count, and one message alone may exceed the bound: a tool
    // call may carry more than it. What piles up behind them may not.
    if (!writes_.empty() && write_bytes_ + text.size() > kMaxUnreadInputBytes) {
        close_stdin();  // nothing more is queued for it
        // Told from the loop: this runs inside the peer, which the supervisor's answer may close.
        boost::asio::post(io_, [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self || self->exited_) return;
            self->events_.failed("It does not read its input: over " + mib_text(kMaxUnreadInputBytes) +
                                 " waiting to be sent to it");
        });
        return;
    }
    write_bytes_ += text.size();
    writes_.push_back(std::move(text));
    if (!writing_) write_next();
}

void StdioServer::write_next() {
    if (writes_.empty() || !stdin_ || !stdin_->is_open()) {
        writing_ = false;
        return;
    }
    writing_ = true;
    // Apart from the queue, which a stop empties while this write may still be under way.
    in_flight_ = std::move(writes_.front());
    writes_.pop_front();
    write_bytes_ -= in_flight_.size();
    boost::asio::async_write(
        *stdin_, boost::asio::buffer(in_flight_),
        [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
            self->in_flight_ = std::string();
            if (error) {
                // The server closed its stdin or went away; its exit tells the rest.
                self->writes_.clear();
                self->write_bytes_ = 0;
                self->writing_ = false;
                return;
            }
            self->write_next();
        });
}

void StdioServer::close_stdin() {
    writes_.clear();
    write_bytes_ = 0;
    if (stdin_ && stdin_->is_open()) {
        boost::system::error_code ignored;
        stdin_->close(ignored);
    }
}

void StdioServer::stop(std::vector<ProcessIdentity> strays) {
    if (stopping_ || finished_ || child_.pid <= 0) return;
    stopping_ = true;
    strays_ = std::move(strays);
    close_stdin();
    if (exited_) return;
    stop_timer_.expires_after(options_.stdin_close_grace);
    stop_timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        auto self = weak.lock();
        if (error || !self || self->exited_) return;
        self->signal_group(SIGTERM);
        signal_processes(self->strays_, SIGTERM);
        self->stop_timer_.expires_after(self->options_.terminate_grace);
        self->stop_timer_.async_wait([weak = self->weak_from_this()](const boost::system::error_code& error) {
            auto self = weak.lock();
            if (error || !self || self->exited_) return;
            self->signal_group(SIGKILL);
            signal_processes(self->strays_, SIGKILL);
        });
    });
}

void StdioServer::reap() {
    if (exited_ || child_.pid <= 0) return;
    int status = 0;
    if (::waitpid(child_.pid, &status, WNOHANG) != child_.pid) return;
    exited_ = true;
    exit_status_ = decode_wait_status(status);
    if (exit_watch_) {
        boost::system::error_code ignored;
        exit_watch_->close(ignored);
    }
    after_exit();
}

void StdioServer::after_exit() {
    stop_timer_.cancel();
    close_stdin();
    if (!stdout_open_ && !stderr_open_) {
        boost::asio::post(io_, [self = shared_from_this()] { self->finish(); });
        return;
    }
    // Something else of the group may hold the pipes open; read what is there, then move on.
    drain_timer_.expires_after(options_.output_drain_limit);
    drain_timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        auto self = weak.lock();
        if (!error && self) self->finish();
    });
}

void StdioServer::finish() {
    if (finished_) return;
    finished_ = true;
    drain_timer_.cancel();
    // The leader is gone; nothing of its group, nor what left it, may stay behind.
    signal_group(SIGKILL);
    signal_processes(strays_, SIGKILL);
    if (groups_) groups_->remove(child_.pid);
    boost::system::error_code ignored;
    if (stdout_) stdout_->close(ignored);
    if (stderr_) stderr_->close(ignored);
    running_ = false;
    progress_handlers_.clear();
    const auto self = shared_from_this();
    peer_->close("the server exited");
    events_.exited(exit_status_);
}

void StdioServer::signal_group(int signal_number) {
    if (child_.pid > 0) ::kill(-child_.pid, signal_number);
}

gateway::CancelCall StdioServer::call_tool(const std::string& tool, Json arguments, bool wants_progress,
                                           gateway::ProgressHandler on_progress, gateway::DoneHandler done) {
    return request("tools/call", Json{{"name", tool}, {"arguments", std::move(arguments)}}, wants_progress,
                   std::move(on_progress), std::move(done));
}

gateway::CancelCall StdioServer::request(const std::string& method, Json params, bool wants_progress,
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

void StdioServer::ask_client(const std::string& method, const Json& params, gateway::DoneHandler answer) {
    if (!events_.client_request) {
        return answer(gateway::ToolOutcome::failure(jsonrpc_code::kMethodNotFound, "No client to ask"));
    }
    events_.client_request(method, params, std::move(answer));
}

void StdioServer::relay(const std::string& method, const Json& params) {
    if (!running_ || !events_.notification) return;
    Json notification{{"jsonrpc", "2.0"}, {"method", method}};
    if (!params.is_null()) notification["params"] = params;
    events_.notification(notification);
}

void StdioServer::notify_roots_changed() {
    if (running_ && peer_) peer_->notify("notifications/roots/list_changed", nullptr);
}

}  // namespace orbitdesk::agent::servers
