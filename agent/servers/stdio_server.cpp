#include "agent/servers/stdio_server.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <iterator>

#include "common/utf8.hpp"

namespace orbitdesk::agent::servers {

namespace {

using OJson = nlohmann::ordered_json;

// tools/list pages beyond this are a server looping on its cursor.
constexpr int kMaxToolPages = 1000;
constexpr std::size_t kMaxStdoutMessageBytes = 16 * 1024 * 1024;
constexpr std::size_t kNonMcpSampleBytes = 200;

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
    stdin_.emplace(io_, child_.stdin_fd);
    stdout_.emplace(io_, child_.stdout_fd);
    stderr_.emplace(io_, child_.stderr_fd);
    stdout_open_ = stderr_open_ = true;

    peer_ = std::make_shared<JsonRpcPeer>(io_.get_executor(), [weak = weak_from_this()](std::string text) {
        if (auto self = weak.lock()) self->write_line(std::move(text));
    });
    peer_->on_request("ping", [](const Json&) { return RpcOutcome::success(Json::object()); });
    peer_->on_request("roots/list", [this](const Json&) {
        return RpcOutcome::success(Json{{"roots", events_.roots ? Json(events_.roots()) : Json::array()}});
    });
    peer_->on_notification("notifications/tools/list_changed", [this](const Json&) {
        if (!running_) return;  // the first listing is still to come
        if (listing_) {
            relist_wanted_ = true;
        } else {
            list_tools({}, {}, 0);
        }
    });
    peer_->on_notification("notifications/message",
                           [this](const Json& params) { on_server_message(params); });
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

void StdioServer::handshake() {
    Json params{{"protocolVersion", kMcpProtocolVersion},
                {"capabilities", {{"roots", {{"listChanged", true}}}}},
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
        peer_->notify("notifications/initialized", nullptr);
        const Json capabilities = result.value("capabilities", Json::object());
        if (capabilities.is_object() && capabilities.contains("logging")) {
            peer_->request("logging/setLevel", Json{{"level", "info"}}, options_.initialize_limit,
                           [](RpcOutcome) {});
        }
        if (capabilities.is_object() && capabilities.contains("tools")) {
            list_tools({}, {}, 0);
        } else {
            finish_listing({});
        }
    });
}

void StdioServer::list_tools(std::string cursor, std::vector<Json> gathered, int page) {
    listing_ = true;
    Json params = Json::object();
    if (!cursor.empty()) params["cursor"] = cursor;
    peer_->request("tools/list", std::move(params), options_.initialize_limit,
                   [this, cursor, gathered = std::move(gathered), page](RpcOutcome outcome) mutable {
                       if (stopping_ || exited_) return;
                       if (outcome.failed() || !outcome.result.is_object() ||
                           !outcome.result.contains("tools") || !outcome.result["tools"].is_array()) {
                           listing_ = false;
                           const std::string reason = outcome.failed()
                                                          ? "tools/list failed: " + outcome.error_text()
                                                          : "tools/list answered no list of tools";
                           if (!running_) {
                               events_.failed(reason);
                           } else {
                               emit_log(OJson{{"logger", "supervisor"},
                                              {"type", "log"},
                                              {"level", "warning"},
                                              {"message", reason}});
                           }
                           return;
                       }
                       for (const auto& tool : outcome.result["tools"]) {
                           if (tool.is_object() && tool.contains("name") && tool["name"].is_string())
                               gathered.push_back(tool);
                       }
                       const Json next = outcome.result.value("nextCursor", Json());
                       if (next.is_string() && !next.get<std::string>().empty() &&
                           next.get<std::string>() != cursor && page + 1 < kMaxToolPages) {
                           list_tools(next.get<std::string>(), std::move(gathered), page + 1);
                           return;
                       }
                       finish_listing(std::move(gathered));
                   });
}

void StdioServer::finish_listing(std::vector<Json> tools) {
    listing_ = false;
    const bool first = !running_;
    const bool changed = tools != tools_;
    tools_ = std::move(tools);
    running_ = true;
    if (first) {
        events_.running();
    } else if (changed) {
        events_.tools_changed();
    }
    if (relist_wanted_) {
        relist_wanted_ = false;
        list_tools({}, {}, 0);
    }
}

void StdioServer::on_server_message(const Json& params) {
    const Json data = params.value("data", Json());
    OJson payload{
        {"logger", params.contains("logger") && params["logger"].is_string()
                       ? params["logger"].get<std::string>()
                       : id_},
        {"type", "notification"},
        {"level", activity_level(params.value("level", std::string("info")))},
        {"message", cut_text(data.is_string() ? data.get<std::string>()
                                              : data.dump(-1, ' ', false, Json::error_handler_t::replace),
                             options_.log_line_bytes)}};
    if (data.is_structured()) payload["extra"] = data;
    log_limited(std::move(payload));
}

void StdioServer::log_limited(OJson payload) {
    if (limiter_.admit(LineRateLimiter::Clock::now())) {
        emit_log(std::move(payload));
        return;
    }
    // A refused line: one line per window says how many there were.
    if (dropped_timer_.expiry() > LineRateLimiter::Clock::now()) return;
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
}

void StdioServer::emit_log(OJson payload) {
    if (events_.log) events_.log(std::move(payload));
}

void StdioServer::on_stdout_line(std::string_view line, bool cut) {
    if (trim_ascii(line).empty()) return;
    if (!cut && peer_->handle_text(line) == JsonRpcPeer::Incoming::kHandled) return;
    const std::string text =
        cut ? "(a message over 16 MiB, dropped)" : cut_text(line, options_.log_line_bytes);
    if (!non_mcp_output_) non_mcp_output_ = cut_text(text, kNonMcpSampleBytes);
    log_limited(
        OJson{{"logger", "stdout"}, {"type", "stdout_error"}, {"level", "warning"}, {"message", text}});
}

void StdioServer::on_stderr_line(std::string_view line, bool) {
    std::string text = to_valid_utf8(line);
    if (tail_.size() >= options_.stderr_tail_lines) tail_.pop_front();
    tail_.push_back(text);
    log_limited(
        OJson{{"logger", "stderr"}, {"type", "log"}, {"level", "info"}, {"message", std::move(text)}});
}

void StdioServer::read_stdout() {
    stdout_->async_read_some(boost::asio::buffer(stdout_buffer_), [self = shared_from_this()](
                                                                      const boost::system::error_code& error,
                                                                      std::size_t got) {
        const auto on_line = [&self](std::string_view line, bool cut) { self->on_stdout_line(line, cut); };
        if (!error) {
            self->stdout_lines_.feed(std::string_view(self->stdout_buffer_.data(), got), on_line);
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
    stderr_->async_read_some(boost::asio::buffer(stderr_buffer_), [self = shared_from_this()](
                                                                      const boost::system::error_code& error,
                                                                      std::size_t got) {
        const auto on_line = [&self](std::string_view line, bool cut) { self->on_stderr_line(line, cut); };
        if (!error) {
            self->stderr_lines_.feed(std::string_view(self->stderr_buffer_.data(), got), on_line);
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
    writes_.push_back(std::move(text));
    if (!writing_) write_next();
}

void StdioServer::write_next() {
    if (writes_.empty() || !stdin_ || !stdin_->is_open()) {
        writing_ = false;
        return;
    }
    writing_ = true;
    boost::asio::async_write(
        *stdin_, boost::asio::buffer(writes_.front()),
        [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
            if (error) {
                // The server closed its stdin or went away; its exit tells the rest.
                self->writes_.clear();
                self->writing_ = false;
                return;
            }
            self->writes_.pop_front();
            self->write_next();
        });
}

void StdioServer::close_stdin() {
    // The line being written stays until its completion has run: the write refers to its bytes,
    // and the completion takes it off the queue.
    writes_.erase(writing_ ? std::next(writes_.begin()) : writes_.begin(), writes_.end());
    if (stdin_ && stdin_->is_open()) {
        boost::system::error_code ignored;
        stdin_->close(ignored);
    }
}

void StdioServer::stop() {
    if (stopping_ || finished_ || child_.pid <= 0) return;
    stopping_ = true;
    close_stdin();
    if (exited_) return;
    stop_timer_.expires_after(options_.stdin_close_grace);
    stop_timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        auto self = weak.lock();
        if (error || !self || self->exited_) return;
        self->signal_group(SIGTERM);
        self->stop_timer_.expires_after(self->options_.terminate_grace);
        self->stop_timer_.async_wait([weak = self->weak_from_this()](const boost::system::error_code& error) {
            auto self = weak.lock();
            if (error || !self || self->exited_) return;
            self->signal_group(SIGKILL);
        });
    });
}

bool StdioServer::poll_exit() {
    if (exited_) return true;
    if (child_.pid <= 0) return false;
    int status = 0;
    const pid_t reaped = ::waitpid(child_.pid, &status, WNOHANG);
    if (reaped != child_.pid) return false;
    exited_ = true;
    exit_status_ = decode_wait_status(status);
    after_exit();
    return true;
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
    // The leader is gone; nothing of its group may stay behind.
    signal_group(SIGKILL);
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
    if (!is_running()) {
        boost::asio::post(io_, [done = std::move(done), id = id_] {
            done(
                gateway::ToolOutcome::failure(jsonrpc_code::kPeerClosed, "server " + id + " is not running"));
        });
        return [] {};
    }
    Json params{{"name", tool}, {"arguments", std::move(arguments)}};
    std::string token;
    if (wants_progress && on_progress) {
        // Our own token: two clients may pick the same one for calls to one server.
        token = "orbitdesk-" + std::to_string(next_progress_token_++);
        params["_meta"] = Json{{"progressToken", token}};
        progress_handlers_.emplace(token, std::move(on_progress));
    }
    // Known once the request is sent; the answer always comes later than that.
    auto call_id = std::make_shared<JsonRpcPeer::RequestId>(0);
    const auto id = peer_->request(
        "tools/call", std::move(params), options_.tool_call_limit,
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

void StdioServer::notify_roots_changed() {
    if (running_ && peer_) peer_->notify("notifications/roots/list_changed", nullptr);
}

}  // namespace orbitdesk::agent::servers
