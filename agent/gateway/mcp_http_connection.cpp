/*
 * Serves MCP over HTTP. Each accepted TCP connection becomes an McpConnection that reads one
 * request at a time and judges it on its header alone (Host, Origin, bearer key, body size, byte
 * quota) before reading its body. It then routes POST, GET and DELETE for /mcp or /mcp/<server
 * id>. McpHttpEndpoint::Impl holds the sessions, each bound to one credential and one target
 * server, and the live connections in arrival order, so the oldest idle one can be closed to make
 * room. Requests go to McpServer with a ConnectionReply, which answers as one JSON document or as
 * a short SSE stream and gives back the request's quota with the answer; notifications reach the
 * newest open GET stream of each chosen session. Writes pass through a per-connection outbox, one
 * async_write at a time, and the last one queued decides whether to read the next request, linger
 * and close, or keep streaming.
 */
#include "agent/gateway/mcp_http_connection.hpp"

#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <charconv>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "agent/gateway/request_guard.hpp"
#include "agent/json_document.hpp"
#include "common/log_text.hpp"

namespace orbitdesk::gateway {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using agent::to_wire_text;
// The first request's header arrives in a string-body parser; Beast moves a parser only into
// another body type, so the endpoint reads bodies as byte vectors.
using Body = http::vector_body<char>;
using Request = http::request<Body>;
using Parser = http::request_parser<Body>;

namespace {

// Between requests and while a body arrives.
constexpr auto kIdleTimeout = std::chrono::seconds(60);
// A write that takes longer fails, and on_write then drops the connection.
constexpr auto kWriteTimeout = std::chrono::seconds(30);
// After a last answer the rest of the client's request is read and dropped this long, so that the
// client sees the answer rather than a reset of a connection closed on unread data.
constexpr auto kLingerTime = std::chrono::seconds(2);
// What an SSE stream's priming event tells a client to wait before it reconnects.
constexpr std::chrono::milliseconds kReconnectDelay{1000};
// Set on each parser made by read_next.
constexpr std::uint32_t kMaxHeaderBytes = 16 * 1024;
// parse_body refuses a document nested deeper than this.
constexpr int kMaxJsonNesting = 64;
constexpr const char* kServerName = "orbitdesk-edge-sidecar";
constexpr const char* kSessionHeader = "Mcp-Session-Id";
constexpr const char* kVersionHeader = "MCP-Protocol-Version";

class McpConnection;

// One MCP session over HTTP. session_for lets only requests with the same key and the same target
// server reach it.
struct HttpSession {
    McpSession state;
    std::string key;                                    // the credential it was opened with
    std::vector<std::weak_ptr<McpConnection>> streams;  // open GET streams, newest last
    // Refreshed by session_for; when sessions are full, the least recently used one without a call
    // in flight is ended.
    std::chrono::steady_clock::time_point last_used = std::chrono::steady_clock::now();

    // A session with calls in state.calls is never ended to make room.
    [[nodiscard]] bool has_call_in_flight() const { return !state.calls.empty(); }
};

// The view points into the request's own field storage, so it is valid only while the request
// lives.
std::optional<std::string_view> header(const http::request_header<>& request, std::string_view name) {
    const auto found = request.find(name);
    if (found == request.end()) return std::nullopt;
    return std::string_view(found->value().data(), found->value().size());
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool accepts(const http::request_header<>& request, std::string_view type) {
    const auto accept = header(request, "Accept");
    if (!accept) return false;
    const std::string value = lower(*accept);
    return value.find(type) != std::string::npos || value.find("*/*") != std::string::npos;
}

// Parses without exceptions: a syntax error gives a discarded value. The callback refuses every
// event once depth passes kMaxJsonNesting, so 65 nested arrays give nothing.
std::optional<Json> parse_body(std::string_view body) {
    bool too_deep = false;
    const Json::parser_callback_t watch_depth = [&too_deep](int depth, Json::parse_event_t, Json&) {
        if (depth > kMaxJsonNesting) too_deep = true;
        return !too_deep;
    };
    Json document = Json::parse(body, watch_depth, false);
    if (document.is_discarded() || too_deep) return std::nullopt;
    return document;
}

// One SSE event of type "message": a data line holding the JSON, then the blank line that ends the
// event.
std::string sse_event(const Json& message) {
    return "event: message\ndata: " + to_wire_text(message) + "\n\n";
}

// A path segment with its %XX escapes decoded; nothing when an escape is broken or decodes to
// a control character or a slash.
std::optional<std::string> percent_decoded(std::string_view segment) {
    std::string out;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        char c = segment[i];
        if (c == '%') {
            // An escape needs two characters after '%': "%4" at the end of the segment gives
            // nothing.
            if (i + 2 >= segment.size()) return std::nullopt;
            unsigned value = 0;
            // Base 16 must consume exactly both characters, so "%4g" gives nothing.
            const auto [end, error] =
                std::from_chars(segment.data() + i + 1, segment.data() + i + 3, value, 16);
            if (error != std::errc() || end != segment.data() + i + 3) return std::nullopt;
            c = static_cast<char>(value);
            i += 2;
        }
        // This applies to decoded characters too: "%2F" and "%00" are refused, so a decoded id
        // never holds a slash or a control character.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '/') return std::nullopt;
        out.push_back(c);
    }
    return out;
}

// One HTTP/1.1 chunk: the size in hex, CRLF, the data, CRLF. 26 bytes give "1a\r\n...\r\n".
std::string chunk(std::string_view data) {
    std::ostringstream out;
    out << std::hex << data.size() << "\r\n" << data << "\r\n";
    return out.str();
}

}  // namespace

// Shared through shared_ptr: every connection holds it, while the notify callback registered in
// the constructor holds only a weak pointer.
struct McpHttpEndpoint::Impl {
    Impl(McpServer& mcp, KeyCheck check, std::shared_ptr<spdlog::logger> logger, EndpointOptions opts)
        : server(mcp),
          is_authorized(std::move(check)),
          log(std::move(logger)),
          options(opts),
          quota(opts.quota) {}

    // A new session for the credential `key` and its id; nothing when the sessions are full and
    // every one that could give way has a call in flight.
    std::optional<std::pair<std::string, std::shared_ptr<HttpSession>>> open_session(const std::string& key);
    // Ends the least recently used session without a call in flight (of `key` only, when given).
    bool end_least_recently_used(const std::string* key);
    std::shared_ptr<HttpSession> find_session(std::string_view id);
    void end_session(const std::string& id);
    void notify_streams(const Json& notification, const SessionFilter& to);
    // Makes room for one more connection by closing the oldest idle one; false when none is idle.
    bool close_oldest_idle_connection();

    McpServer& server;
    KeyCheck is_authorized;
    std::shared_ptr<spdlog::logger> log;
    EndpointOptions options;
    // Allowances of bytes and calls in flight. A request keeps its share through the Grant that
    // hold gives; hold gives none when the key or the total is over.
    ClientQuota quota;
    // std::less<> lets find_session look up a string_view without building a string.
    std::map<std::string, std::shared_ptr<HttpSession>, std::less<>> sessions;
    std::map<std::uint64_t, std::weak_ptr<McpConnection>> connections;  // by arrival, oldest first
    // Only ever grows, so the connections map keeps arrival order.
    std::uint64_t connections_opened = 0;
    std::uint64_t stream_events = 0;  // ids of priming events, unique across sessions
    boost::uuids::random_generator session_ids;
    // Once set, on_header and handle shut connections down instead of serving them.
    bool stopping = false;
};

namespace {

using Endpoint = McpHttpEndpoint::Impl;

// One TCP connection. Each pending handler captures shared_from_this, which keeps the connection
// alive, while the endpoint holds only a weak pointer. Each request follows on_header, admit,
// read_body, handle, respond or dispatch, queue, on_write, and then read_next or linger.
class McpConnection : public std::enable_shared_from_this<McpConnection> {
public:
    McpConnection(std::shared_ptr<Endpoint> endpoint, beast::tcp_stream stream, beast::flat_buffer buffer,
                  std::uint64_t number)
        : endpoint_(std::move(endpoint)),
          stream_(std::move(stream)),
          buffer_(std::move(buffer)),
          number_(number) {}

    // The caller has already read the first header into a string_body parser; Beast's converting
    // constructor turns it into the byte-vector parser, and it is judged like any later header.
    void start(http::request_parser<http::string_body>&& first) {
        parser_.emplace(std::move(first));
        on_header();
    }

    // closed_ makes queue drop later output. Closing the socket makes pending reads and writes end
    // with an error, and their handlers then forget the connection.
    void shut_down() {
        closed_ = true;
        beast::error_code ignored;
        stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
    }

    // Waiting for a next request, or for a refused client to finish sending: nothing is lost
    // when such a connection is closed to make room.
    [[nodiscard]] bool idle() const { return waiting_ || lingering_; }

    // Writes one message on this connection's open SSE stream; answers false once it is closed.
    // A notification is dropped while the client leaves too much unread; a response never is.
    bool send_event(const Json& message, bool droppable) {
        // False for a closed connection or one not streaming, so notify_streams goes on to an
        // older stream.
        if (closed_ || !streaming_) return false;
        std::string bytes = chunk(sse_event(message));
        // If the limit is 1 MiB and 100 bytes short of it are queued, a 200-byte notification is
        // dropped. Responses and server requests are queued whatever the size.
        if (droppable && queued_bytes_ + bytes.size() > endpoint_->options.max_stream_queue_bytes) {
            // Warned once per connection.
            if (!said_dropping_) {
                said_dropping_ = true;
                endpoint_->log->warn(
                    "An MCP client is not reading its stream (over {} bytes waiting): dropping its "
                    "notifications",
                    endpoint_->options.max_stream_queue_bytes);
            }
            // True even when dropped, so notify_streams does not pass the event to another stream
            // of the same session.
            return true;
        }
        queue(std::move(bytes), After::nothing);
        return true;
    }

    // A request answered as a single JSON document.
    void respond_json(const Json& message) { respond(http::status::ok, to_wire_text(message)); }

    // A request answered as an SSE stream: the header now, then events, then the end.
    void open_stream() {
        // Only the header is written now, with chunked encoding: each event is one chunk, and
        // end_stream writes the zero chunk.
        http::response<http::empty_body> response(http::status::ok, version_);
        response.set(http::field::server, kServerName);
        response.set(http::field::content_type, "text/event-stream");
        response.set(http::field::cache_control, "no-cache");
        if (!session_id_.empty()) response.set(kSessionHeader, session_id_);
        response.keep_alive(keep_alive_);
        response.chunked(true);
        std::ostringstream head;
        head << response.base();
        // Set before queueing, so on_write leaves the connection streaming instead of acting on
        // After.
        streaming_ = true;
        queue(head.str(), After::nothing);
        // A priming event: its id lets the client come back to the stream, `retry` says when.
        queue(chunk("id: " + std::to_string(++endpoint_->stream_events) +
                    "\nretry: " + std::to_string(kReconnectDelay.count()) + "\ndata: \n\n"),
              After::nothing);
    }

    // Does nothing when no stream is open. The zero-length chunk ends the chunked body; the
    // connection then reads the next request if keep-alive, else it lingers and closes.
    void end_stream() {
        if (!streaming_) return;
        streaming_ = false;
        queue("0\r\n\r\n", keep_alive_ ? After::read_next : After::close);
    }

    // The GET stream stays open until the client leaves: a read that only ends with the link.
    void watch_for_close() {
        // No timeout, so a quiet stream stays open. Bytes the client sends are read into probe_
        // and dropped, and any error (the client closing) forgets the connection.
        stream_.expires_never();
        stream_.async_read_some(asio::buffer(probe_),
                                [self = shared_from_this()](beast::error_code error, std::size_t) {
                                    if (error) {
                                        self->forget();
                                    } else {
                                        self->watch_for_close();
                                    }
                                });
    }

private:
    enum class After { nothing, read_next, close };
    struct Outgoing {
        std::string bytes;
        After after;
    };

    // A fresh parser for each request. waiting_ marks the connection idle, so
    // close_oldest_idle_connection may close it while no request is under way.
    void read_next() {
        parser_.emplace();
        parser_->header_limit(kMaxHeaderBytes);
        parser_->body_limit(boost::none);  // judged once the sender is known
        waiting_ = true;
        // If no header comes within the idle timeout, the read fails and the connection is
        // forgotten.
        stream_.expires_after(kIdleTimeout);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code error, std::size_t) {
                                    self->waiting_ = false;
                                    if (error) return self->forget();
                                    self->on_header();
                                });
    }

    // Clears what the previous request left, so an answer never carries its session id or JSON-RPC
    // id.
    void on_header() {
        const auto& request = parser_->get();
        version_ = request.version();
        keep_alive_ = request.keep_alive();
        session_id_.clear();
        request_id_ = nullptr;
        grant_.reset();
        if (endpoint_->stopping) return shut_down();
        if (admit(request)) read_body();
    }

    // Judges a request on its header alone, before any of its body is held: who sends it, and
    // whether its body fits the limits. A refused request is answered and its connection closed,
    // as its body stays unread.
    bool admit(const http::request_header<>& request) {
        // Off until the request is admitted: each refusal closes the connection, as its body stays
        // unread. Checks run in order: host and origin, key, declared length, then quota.
        keep_alive_ = false;
        const auto host = header(request, "Host");
        const auto origin = header(request, "Origin");
        // A request without Host is refused.
        if (!host || !is_loopback_host(*host) || !is_loopback_origin(origin)) {
            endpoint_->log->warn("Refused an MCP request for host {} from origin {}",
                                 host ? quoted_for_log(*host) : std::string("(none)"),
                                 origin ? quoted_for_log(*origin) : std::string("(none)"));
            respond_error(http::status::forbidden, "Forbidden: only local clients may use this endpoint");
            return false;
        }
        const auto authorization = header(request, "Authorization");
        const auto key = authorization ? bearer_token(*authorization) : std::nullopt;
        if (!key || !endpoint_->is_authorized(*key)) {
            endpoint_->log->warn("Refused an MCP request {}",
                                 key ? "with a key that has not signed in" : "without a bearer key");
            // These make respond add a WWW-Authenticate header that says whether a key was sent at
            // all.
            unauthorized_ = true;
            unauthorized_with_key_ = key.has_value();
            respond_error(
                http::status::unauthorized,
                "Unauthorized: send Authorization: Bearer with the access token shown in OrbitDesk");
            return false;
        }
        const std::size_t limit = endpoint_->options.max_body_bytes;
        const auto length = parser_->content_length();
        // A declared Content-Length over the limit is refused before any body is read: with a 1
        // MiB limit, 2 MiB gets 413.
        if (length && *length > limit) {
            respond_too_large();
            return false;
        }
        // A chunked body's size shows only as it comes: it is held at the limit.
        grant_ = endpoint_->quota.hold(*key, length               ? static_cast<std::size_t>(*length)
                                             : parser_->chunked() ? limit
                                                                  : 0);
        // The hold was the declared length, the whole limit for a chunked body, or 0 without a
        // body. When the key or the total is over, the answer is 503 with Retry-After, and a null
        // id because the body was never read.
        if (!grant_) {
            respond_busy(nullptr,
                         "Too many request bytes in flight for this key or in all; try again shortly");
            return false;
        }
        // Kept for session_for and open_session: sessions belong to the key that opened them.
        key_ = std::string(*key);
        // Enforced as the body arrives; going over ends read_body's read with body_limit.
        parser_->body_limit(limit);
        // The client's own keep-alive wish applies only once the request is admitted.
        keep_alive_ = parser_->keep_alive();
        return true;
    }

    void read_body() {
        stream_.expires_after(kIdleTimeout);
        // The body may have come in with the header, or there may be none.
        if (parser_->is_done()) return handle(parser_->release());
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code error, std::size_t) {
                             // The rest of the body is unread, so the 413 closes the connection.
                             if (error == http::error::body_limit) {
                                 self->keep_alive_ = false;
                                 return self->respond_too_large();
                             }
                             if (error) return self->forget();
                             self->handle(self->parser_->release());
                         });
    }

    // Ends the connection at once; the endpoint no longer counts it.
    void forget() {
        shut_down();
        endpoint_->connections.erase(number_);
    }

    void handle(Request request) {
        if (endpoint_->stopping) return shut_down();
        const auto target =
            mcp_target_server(std::string_view(request.target().data(), request.target().size()));
        // An unknown path gets 404 with an empty body.
        if (!target) return respond(http::status::not_found, {});
        target_server_ = *target;
        switch (request.method()) {
            case http::verb::post:
                post(request);
                break;
            case http::verb::get:
                get(request);
                break;
            case http::verb::delete_:
                remove(request);
                break;
            default:
                allow_header_ = true;
                respond_error(http::status::method_not_allowed, "Method not allowed");
        }
        // If dispatch moved the grant into a ConnectionReply, this is already empty; otherwise the
        // request's hold is given back now that its answer is queued.
        grant_.reset();  // a call in flight took it over
    }

    // The session a request names, or an answer saying why there is none (400 when the header is
    // missing, 404 when the session is unknown, over, or another credential's, as the client must
    // then start a new one).
    std::shared_ptr<HttpSession> session_for(const Request& request) {
        const auto id = header(request, kSessionHeader);
        if (!id) {
            respond_error(http::status::bad_request, "Bad Request: Mcp-Session-Id header is required");
            return nullptr;
        }
        auto session = endpoint_->find_session(*id);
        // The same 404 covers an unknown session, another key's session and another server's: a
        // session opened at /mcp/a is not found at /mcp/b.
        if (!session || session->key != key_ || session->state.server_id != target_server_) {
            respond_error(http::status::not_found, "Session not found");
            return nullptr;
        }
        // The version header is optional, but when present it must be supported.
        if (const auto version = header(request, kVersionHeader);
            version && !is_supported_protocol_version(*version)) {
            respond_error(http::status::bad_request,
                          "Bad Request: unsupported MCP-Protocol-Version " + std::string(*version));
            return nullptr;
        }
        // Set only for an accepted session; respond echoes it back.
        session_id_ = std::string(*id);
        session->last_used = std::chrono::steady_clock::now();
        return session;
    }

    void post(const Request& request) {
        // The body is parsed before the header checks, so their errors can name the request's id;
        // only a string or integer id is taken.
        const auto message = parse_body(std::string_view(request.body().data(), request.body().size()));
        if (message && message->is_object()) {
            if (const auto id = message->find("id");
                id != message->end() && (id->is_string() || id->is_number_integer())) {
                request_id_ = *id;
            }
        }
        const auto type = header(request, "Content-Type");
        // Compared by prefix without regard to case, so "application/json; charset=utf-8" passes.
        if (!type || !lower(*type).starts_with("application/json")) {
            return respond_error(http::status::unsupported_media_type,
                                 "Unsupported Media Type: Content-Type must be application/json");
        }
        if (!accepts(request, "application/json") || !accepts(request, "text/event-stream")) {
            return respond_error(
                http::status::not_acceptable,
                "Not Acceptable: the client must accept both application/json and text/event-stream");
        }
        // Unparseable JSON gets a parse error with a null id.
        if (!message) {
            return respond(http::status::bad_request,
                           to_wire_text(jsonrpc_error(nullptr, mcp_error::kParseError, "Parse error")));
        }
        // An array (a batch) is refused here as well.
        if (!message->is_object() || message->value("jsonrpc", "") != "2.0") {
            return respond(http::status::bad_request,
                           to_wire_text(jsonrpc_error(request_id_, mcp_error::kInvalidRequest,
                                                      "expected one JSON-RPC 2.0 message")));
        }
        // Examples: {"id":1,"result":{}} is a response; {"id":1.5,"method":"x"} and
        // {"id":null,"method":"x"} carry an id that is neither string nor integer and are refused.
        const bool has_method = message->contains("method") && (*message)["method"].is_string();
        const bool has_id =
            message->contains("id") && ((*message)["id"].is_string() || (*message)["id"].is_number_integer());
        const bool is_response =
            has_id && !has_method && (message->contains("result") || message->contains("error"));
        if (!(has_method || is_response) || (message->contains("id") && !has_id)) {
            return respond(http::status::bad_request,
                           to_wire_text(jsonrpc_error(request_id_, mcp_error::kInvalidRequest,
                                                      "not a valid JSON-RPC message")));
        }

        // initialize needs no session header: it opens the session, but only when the target
        // server is served.
        if (has_method && has_id && (*message)["method"] == "initialize") {
            if (!endpoint_->server.serves(target_server_)) {
                return respond_error(http::status::not_found, "No running MCP server " + target_server_);
            }
            // This may end an older session of the same key, or of any key, to make room.
            auto opened = endpoint_->open_session(key_);
            if (!opened) {
                return respond_busy((*message)["id"],
                                    "Too many MCP sessions, each with a call in flight; try again later");
            }
            session_id_ = opened->first;
            opened->second->state.server_id = target_server_;
            endpoint_->log->info("MCP client session started ({} open)", endpoint_->sessions.size());
            // Answered as one JSON document carrying the new Mcp-Session-Id.
            return dispatch(opened->second, *message, false);
        }
        auto session = session_for(request);
        if (!session) return;
        // Gets 202 with no body.
        if (!has_method || !has_id) {
            // A notification, or the client's answer to a request of a server.
            endpoint_->server.handle_notification(session->state, *message);
            return respond(http::status::accepted, {});
        }
        // Only requests that wait on a server count against the call limit; grant_ is set here
        // because admit succeeded.
        const bool is_call =
            endpoint_->server.waits_on_a_server(session->state, (*message)["method"].get<std::string>());
        if (is_call && !grant_->begin_call()) {
            endpoint_->log->warn("Refused an MCP tool call: too many calls in flight");
            return respond_json(jsonrpc_error((*message)["id"], mcp_error::kServerBusy,
                                              "Too many tool calls in flight for this key or in all; try "
                                              "again when one has finished"));
        }
        // Calls are answered as an SSE stream, so progress and server requests can come before the
        // result; other requests get one JSON document.
        dispatch(session, *message, is_call);
    }

    void dispatch(const std::shared_ptr<HttpSession>& session, const Json& request, bool as_stream);

    void get(const Request& request) {
        if (!accepts(request, "text/event-stream")) {
            return respond_error(http::status::not_acceptable,
                                 "Not Acceptable: the client must accept text/event-stream");
        }
        auto session = session_for(request);
        if (!session) return;
        // Expired streams are pruned, and the new one goes last, where notify_streams looks first.
        std::erase_if(session->streams, [](const auto& weak) { return weak.expired(); });
        session->streams.push_back(weak_from_this());
        keep_alive_ = false;  // the stream ends with the connection
        open_stream();
        // Nothing else is pending on a GET: the stream lasts until the client closes.
        watch_for_close();
    }

    void remove(const Request& request) {
        auto session = session_for(request);
        if (!session) return;
        // Closes the session's server state and shuts its GET streams; the answer still names the
        // session.
        endpoint_->end_session(session_id_);
        endpoint_->log->info("MCP client session ended ({} open)", endpoint_->sessions.size());
        respond(http::status::ok, {});
    }

    // The error names the request's id once its body could be read.
    void respond_error(http::status status, const std::string& message) {
        // Every HTTP-level refusal uses kInvalidRequest, whatever its status.
        respond(status, to_wire_text(jsonrpc_error(request_id_, mcp_error::kInvalidRequest, message)));
    }

    void respond_too_large() {
        respond(http::status::payload_too_large,
                to_wire_text(jsonrpc_error(
                    nullptr, mcp_error::kInvalidRequest,
                    "Request body over " + std::to_string(endpoint_->options.max_body_bytes) + " bytes")));
    }

    // Retry-After: 1 asks the client to come back after a second.
    void respond_busy(const Json& id, const std::string& message) {
        retry_after_ = true;
        respond(http::status::service_unavailable,
                to_wire_text(jsonrpc_error(id, mcp_error::kServerBusy, message)));
    }

    void respond(http::status status, std::string body) {
        http::response<http::string_body> response(status, version_);
        response.set(http::field::server, kServerName);
        // Empty answers (202, an unknown path, DELETE) carry no content type.
        if (!body.empty()) response.set(http::field::content_type, "application/json");
        if (!session_id_.empty()) response.set(kSessionHeader, session_id_);
        if (unauthorized_) {
            // Clients show the description: it must say what to do, as they cannot sign in on their own.
            response.set(
                http::field::www_authenticate,
                unauthorized_with_key_
                    ? "Bearer realm=\"OrbitDesk\", error=\"invalid_token\", error_description=\"The "
                      "access token is not accepted: copy the current one from OrbitDesk, which must be "
                      "open and signed in\""
                    : "Bearer realm=\"OrbitDesk\", error=\"invalid_token\", error_description=\"No "
                      "access token: send Authorization: Bearer with the access token shown in "
                      "OrbitDesk\"");
            // Each of these flags applies to one answer only and is cleared once used.
            unauthorized_ = false;
        }
        if (allow_header_) {
            response.set(http::field::allow, "GET, POST, DELETE");
            allow_header_ = false;
        }
        if (retry_after_) {
            response.set(http::field::retry_after, "1");
            retry_after_ = false;
        }
        response.keep_alive(keep_alive_);
        response.body() = std::move(body);
        response.prepare_payload();
        std::ostringstream text;
        text << response;
        // After the answer: the next request if keep-alive, else linger and close.
        queue(text.str(), keep_alive_ ? After::read_next : After::close);
    }

    void queue(std::string bytes, After after) {
        if (closed_) return;
        // Counts every byte not yet written, headers included; send_event compares it with the
        // stream limit.
        queued_bytes_ += bytes.size();
        outbox_.push_back(Outgoing{std::move(bytes), after});
        // Only one write runs at a time; on_write starts the next.
        if (!writing_) write_next();
    }

    void write_next() {
        writing_ = true;
        stream_.expires_after(kWriteTimeout);
        asio::async_write(
            stream_, asio::buffer(outbox_.front().bytes),
            [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_write(error); });
    }

    // On a write error, whatever is queued is dropped and the connection forgotten.
    void on_write(beast::error_code error) {
        writing_ = false;
        if (error) {
            outbox_.clear();
            queued_bytes_ = 0;
            forget();
            return;
        }
        // The After of a written message counts only when nothing else is queued behind it.
        const After after = outbox_.front().after;
        queued_bytes_ -= outbox_.front().bytes.size();
        outbox_.pop_front();
        if (!outbox_.empty()) return write_next();
        if (streaming_) {
            // A quiet stream keeps no write timeout once its queue is empty.
            stream_.expires_never();
        } else if (after == After::read_next) {
            read_next();
        } else if (after == After::close) {
            linger();
        }
    }

    // Closes after the last answer: stops sending, then drops what the client still sends until it
    // closes too or the time is up.
    void linger() {
        // Half-closes: a FIN is sent, and reads continue until the client closes or kLingerTime
        // runs out, and then the connection is forgotten. lingering_ makes it idle meanwhile.
        beast::error_code ignored;
        stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        lingering_ = true;
        stream_.expires_after(kLingerTime);
        stream_.async_read_some(asio::buffer(probe_),
                                [self = shared_from_this()](beast::error_code error, std::size_t) {
                                    if (error) return self->forget();
                                    self->linger();
                                });
    }

    std::shared_ptr<Endpoint> endpoint_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::uint64_t number_;
    // Re-made for every request by read_next.
    std::optional<Parser> parser_;
    std::string key_;                            // the credential of the request being served
    std::unique_ptr<ClientQuota::Grant> grant_;  // what that request holds
    // First in, first out; the front entry is the one being written.
    std::deque<Outgoing> outbox_;
    std::size_t queued_bytes_ = 0;
    // Scratch space for reads whose bytes are dropped (watch_for_close, linger).
    std::array<char, 4096> probe_{};
    std::string session_id_;
    std::string target_server_;  // of the request being served: "" for /mcp, else /mcp/<id>'s id
    Json request_id_;            // of the request being served, once its body is read
    // Beast's encoding of HTTP/1.1 (10 × major + minor).
    unsigned version_ = 11;
    bool keep_alive_ = true;
    bool writing_ = false;
    bool streaming_ = false;
    bool closed_ = false;
    bool waiting_ = false;
    bool lingering_ = false;
    bool said_dropping_ = false;
    bool unauthorized_ = false;
    bool unauthorized_with_key_ = false;
    bool allow_header_ = false;
    bool retry_after_ = false;
};

// Answers one request on its connection, as JSON or as a short SSE stream; what the request holds
// of the quota is given back with the answer.
class ConnectionReply : public ReplyChannel {
public:
    // Holding the connection keeps it alive while the server works on the request.
    ConnectionReply(std::shared_ptr<McpConnection> connection, bool as_stream,
                    std::unique_ptr<ClientQuota::Grant> grant)
        : connection_(std::move(connection)), as_stream_(as_stream), grant_(std::move(grant)) {}

    // Notifications go out only on a stream answer, and may be dropped.
    void notify(const Json& notification) override {
        if (as_stream_ && connection_) connection_->send_event(notification, true);
    }

    // False when the answer is not a stream or the connection is closed, so the caller knows the
    // request did not reach the client.
    bool ask(const Json& request) override {
        return as_stream_ && connection_ && connection_->send_event(request, false);
    }

    // Acts once: the reset below makes later calls do nothing and gives back the request's quota.
    void respond(const Json& response) override {
        if (!connection_) return;
        if (as_stream_) {
            // A response is never dropped for a full queue.
            connection_->send_event(response, false);
            connection_->end_stream();
        } else {
            connection_->respond_json(response);
        }
        connection_.reset();
        grant_.reset();
    }

private:
    std::shared_ptr<McpConnection> connection_;
    bool as_stream_;
    std::unique_ptr<ClientQuota::Grant> grant_;
};

void McpConnection::dispatch(const std::shared_ptr<HttpSession>& session, const Json& request,
                             bool as_stream) {
    // The stream header goes out before the server handles the request, so its events can follow.
    if (as_stream) open_stream();
    stream_.expires_never();  // a tool call may take its time
    // The grant moves into the reply, so the reset in handle does not give it back; the reply does
    // when it responds.
    endpoint_->server.handle_request(
        session->state, request,
        std::make_shared<ConnectionReply>(shared_from_this(), as_stream, std::move(grant_)));
}

}  // namespace

// The key's own limit is checked first. With max_sessions_per_key 4 and four sessions of the key,
// that key's least recently used idle session is ended; if all four have calls in flight, nothing
// is opened and the caller answers 503. Otherwise a full total ends the least recently used idle
// session of any key.
std::optional<std::pair<std::string, std::shared_ptr<HttpSession>>> McpHttpEndpoint::Impl::open_session(
    const std::string& key) {
    const auto of_key = static_cast<std::size_t>(std::count_if(
        sessions.begin(), sessions.end(), [&](const auto& entry) { return entry.second->key == key; }));
    if (of_key >= options.max_sessions_per_key) {
        if (!end_least_recently_used(&key)) return std::nullopt;
    } else if (sessions.size() >= options.max_sessions) {
        if (!end_least_recently_used(nullptr)) return std::nullopt;
    }
    auto session = std::make_shared<HttpSession>();
    session->key = key;
    // The id is a random UUID in text form.
    std::string id = boost::uuids::to_string(session_ids());
    sessions.emplace(id, session);
    return std::make_pair(std::move(id), std::move(session));
}

bool McpHttpEndpoint::Impl::end_least_recently_used(const std::string* key) {
    auto oldest = sessions.end();
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
        const auto& session = *it->second;
        // Sessions with a call in flight are skipped, and so are other keys' sessions when a key
        // is given.
        if (session.has_call_in_flight() || (key && session.key != *key)) continue;
        if (oldest == sessions.end() || session.last_used < oldest->second->last_used) oldest = it;
    }
    if (oldest == sessions.end()) {
        log->warn("MCP client sessions are full and each has a call in flight: refused a new one");
        return false;
    }
    log->warn("Over {} MCP client sessions{}: ended the least recently used",
              key ? options.max_sessions_per_key : options.max_sessions, key ? " for one key" : "");
    // The id is copied, as end_session erases the entry it lives in.
    end_session(std::string(oldest->first));
    return true;
}

std::shared_ptr<HttpSession> McpHttpEndpoint::Impl::find_session(std::string_view id) {
    const auto found = sessions.find(id);
    return found == sessions.end() ? nullptr : found->second;
}

void McpHttpEndpoint::Impl::end_session(const std::string& id) {
    const auto found = sessions.find(id);
    if (found == sessions.end()) return;
    // The shared_ptr is copied before the erase, so the state outlives it through close_session.
    auto session = found->second;
    sessions.erase(found);
    server.close_session(session->state);
    // Shut GET streams then fail their pending read and are forgotten.
    for (const auto& weak : session->streams) {
        if (auto stream = weak.lock()) stream->shut_down();
    }
}

void McpHttpEndpoint::Impl::notify_streams(const Json& notification, const SessionFilter& to) {
    for (auto& [id, session] : sessions) {
        if (!to(session->state)) continue;
        // One stream per message: the newest that is still open.
        for (auto it = session->streams.rbegin(); it != session->streams.rend(); ++it) {
            // A session whose streams are all closed gets nothing.
            if (auto stream = it->lock(); stream && stream->send_event(notification, true)) break;
        }
    }
}

// Goes oldest first, erasing entries whose connection is gone along the way; the first live idle
// connection is erased and shut down.
bool McpHttpEndpoint::Impl::close_oldest_idle_connection() {
    for (auto it = connections.begin(); it != connections.end();) {
        auto connection = it->second.lock();
        if (connection && !connection->idle()) {
            ++it;
            continue;
        }
        it = connections.erase(it);
        if (connection) {
            connection->shut_down();
            return true;
        }
    }
    return false;
}

McpHttpEndpoint::McpHttpEndpoint(McpServer& server, KeyCheck is_authorized,
                                 std::shared_ptr<spdlog::logger> log, EndpointOptions options)
    : impl_(std::make_shared<Impl>(server, std::move(is_authorized), std::move(log), options)) {
    // The weak pointer makes the callback do nothing once the endpoint is destroyed.
    server.on_notify([weak = std::weak_ptr<Impl>(impl_)](const Json& notification, const SessionFilter& to) {
        if (auto impl = weak.lock()) impl->notify_streams(notification, to);
    });
}

McpHttpEndpoint::~McpHttpEndpoint() = default;

std::size_t McpHttpEndpoint::session_count() const { return impl_->sessions.size(); }

void McpHttpEndpoint::end_unauthorized_sessions() {
    // Ids are collected first, because end_session erases from the map being walked.
    std::vector<std::string> refused;
    for (const auto& [id, session] : impl_->sessions) {
        if (!impl_->is_authorized(session->key)) refused.push_back(id);
    }
    for (const auto& id : refused) impl_->end_session(id);
    if (!refused.empty()) {
        impl_->log->info("Ended {} MCP client session(s) whose key is no longer accepted ({} open)",
                         refused.size(), impl_->sessions.size());
    }
}

void McpHttpEndpoint::limit_connections(std::size_t max_connections) {
    // Connections already open stay open; only new arrivals see the new limit.
    impl_->options.max_connections = max_connections;
}

void McpHttpEndpoint::stop() {
    // Set first, so a connection that receives a header from now on shuts down instead of serving
    // it.
    impl_->stopping = true;
    while (!impl_->sessions.empty()) impl_->end_session(std::string(impl_->sessions.begin()->first));
    const auto connections = impl_->connections;
    for (const auto& [number, weak] : connections) {
        if (auto connection = weak.lock()) connection->shut_down();
    }
    impl_->connections.clear();
}

std::optional<std::string> mcp_target_server(std::string_view target) {
    // Examples: "/mcp?x=1" gives "" (all servers), "/mcp/files%20a" gives "files a", and "/mcp/",
    // "/mcp/a/b" and "/mcpx" give nothing.
    target = target.substr(0, target.find('?'));
    if (target == "/mcp") return std::string();
    constexpr std::string_view kPrefix = "/mcp/";
    if (!target.starts_with(kPrefix)) return std::nullopt;
    const std::string_view encoded = target.substr(kPrefix.size());
    if (encoded.empty() || encoded.find('/') != std::string_view::npos) return std::nullopt;
    return percent_decoded(encoded);
}

bool is_mcp_target(std::string_view target) { return mcp_target_server(target).has_value(); }

namespace {

// Says 503 to a connection there is no room for and closes it; the short answer fits in the
// fresh socket's buffer, so it is written at once or not at all.
void refuse_for_lack_of_room(beast::tcp_stream& stream) {
    http::response<http::string_body> response(http::status::service_unavailable, 11);
    response.set(http::field::server, kServerName);
    response.set(http::field::content_type, "application/json");
    response.set(http::field::retry_after, "1");
    response.keep_alive(false);
    response.body() = to_wire_text(
        jsonrpc_error(nullptr, mcp_error::kServerBusy, "Too many open connections; try again shortly"));
    response.prepare_payload();
    std::ostringstream text;
    text << response;
    const std::string bytes = text.str();
    auto& socket = stream.socket();
    beast::error_code ignored;
    // Non-blocking, so write_some never stalls the thread: whatever fits is sent and the rest is
    // lost.
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(bytes), ignored);
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

}  // namespace

void serve_mcp_connection(McpHttpEndpoint& endpoint, beast::tcp_stream stream, beast::flat_buffer buffer,
                          http::request_parser<http::string_body>&& parser) {
    const auto& impl = endpoint.impl();
    // When full, the oldest idle connection gives way; if none is idle, the newcomer is refused.
    if (impl->connections.size() >= impl->options.max_connections && !impl->close_oldest_idle_connection()) {
        impl->log->warn("Over {} MCP connections, none idle: refused a new one",
                        impl->options.max_connections);
        refuse_for_lack_of_room(stream);
        return;
    }
    const std::uint64_t number = ++impl->connections_opened;
    auto connection = std::make_shared<McpConnection>(impl, std::move(stream), std::move(buffer), number);
    // The map holds only a weak pointer: once started, the connection lives through its own
    // pending handlers.
    impl->connections[number] = connection;
    connection->start(std::move(parser));
}

}  // namespace orbitdesk::gateway
