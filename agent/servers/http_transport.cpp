/*
 * Carries JSON-RPC messages to a hosted MCP server over HTTP in one of two ways. In the streamable
 * way each message is a POST whose answer is a JSON body or an event stream, an optional GET
 * stream carries the server's own messages, and a session id ties them together. In the older way
 * one GET event stream names a POST endpoint and carries every answer. start checks the launch
 * headers and, for the older way, opens its stream; send posts at once or queues, and post_next
 * drains the queue as posts end, the endpoint arrives or the first answer comes. The coroutines
 * all run on the one io_context through spawn and share the flags stopping_, failed_ and closed_,
 * and the POST and stream coroutines record their connections in connections_ so stop or fail can
 * cut them.
 */
#include "agent/servers/http_transport.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>

#include "agent/servers/cut_message_id.hpp"
#include "common/utf8.hpp"

namespace orbitdesk::agent::servers {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::awaitable;
using std::chrono::milliseconds;

namespace {

// Tool calls in flight at one server, each a POST of its own; more wait their turn.
constexpr std::size_t kMaxPostsUnderWay = 32;
// An error answer's body is read up to this many bytes, and only its first line, cut to
// kMaxErrorLineBytes, goes into the failure text.
constexpr std::size_t kMaxErrorBodyBytes = 4 * 1024;
constexpr std::size_t kMaxErrorLineBytes = 200;
// A session id longer than this, or with a byte outside visible ASCII, is not taken, and later
// requests go without one.
constexpr std::size_t kMaxSessionIdBytes = 1024;
// Nothing on the server's own stream for this long is still a healthy stream.
constexpr milliseconds kStreamIdleLimit = std::chrono::hours(24);
// Pause before reconnecting the GET stream; it doubles after each pause up to kMaxReconnectDelay:
// 1, 2, 4, 8, 16, then 30 seconds.
constexpr milliseconds kFirstReconnectDelay{1000};
constexpr milliseconds kMaxReconnectDelay{30'000};
// A stream resumed this many times in a row without a new event is given up.
constexpr int kMaxResumptions = 5;

// Fields the transport sets itself: a launch record's headers may not replace them.
bool is_transport_field(std::string_view name) {
    // Kept in lowercase; the name is lowered before the search, so "Content-Type" and
    // "CONTENT-TYPE" are caught alike.
    static constexpr std::array<std::string_view, 10> kOwn = {
        "host",          "content-length",       "content-type",
        "accept",        "connection",           "mcp-session-id",
        "last-event-id", "mcp-protocol-version", "transfer-encoding",
        "upgrade"};
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return std::find(kOwn.begin(), kOwn.end(), lower) != kOwn.end();
}

// Accepts only the field-name characters of HTTP: letters, digits and the listed symbols; an empty
// name fails.
bool is_token(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) ||
               std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

// A CR or LF in a value would end the field line early and start another, so every byte below 0x20
// except tab is refused.
bool is_field_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](unsigned char c) { return c < 0x20 && c != '\t'; });
}

// Takes visible ASCII only, 1 to kMaxSessionIdBytes bytes, so the id can be sent back in a header
// unchanged.
bool is_session_id(std::string_view id) {
    return !id.empty() && id.size() <= kMaxSessionIdBytes &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return c >= 0x21 && c <= 0x7E; });
}

// Gives the media type without parameters: "text/event-stream; charset=utf-8" gives
// "text/event-stream"; with no such header the view is empty.
std::string_view content_type(const HttpConnection::Header& header) {
    const auto found = header.find(http::field::content_type);
    if (found == header.end()) return {};
    return trim_ascii(found->value().substr(0, found->value().find(';')));
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

HttpTransport::HttpTransport(asio::io_context& io, const SupervisorOptions& options, Target target)
    : io_(io), options_(options), target_(std::move(target)) {}

// Rejects the whole launch before anything is sent if one configured header is malformed or names
// a field the transport writes itself; events are stored only after that check.
Status HttpTransport::start(Events events) {
    for (const auto& [name, value] : target_.headers) {
        if (!is_token(name)) return Status::failure("A header's name is not a valid field name");
        if (!is_field_value(value))
            return Status::failure("The header " + name +
                                   " cannot be sent: a control character is in its value");
        if (is_transport_field(name))
            return Status::failure("The header " + name + " is set by the agent itself");
    }
    events_ = std::move(events);
    legacy_ = target_.kind == Kind::kLegacySse;
    // The streamable way opens nothing here: its first POST goes out on send, and its GET stream
    // waits for protocol_agreed.
    if (legacy_) spawn(listen_legacy(shared_from_this()));
    return ok_status();
}

// The handler holds only a weak reference, so a finished transport is not kept alive by it; an
// exception outside a stop fails the transport, and one during a stop still ends in a single
// closed event.
void HttpTransport::spawn(awaitable<void> work) {
    asio::co_spawn(io_, std::move(work), [weak = weak_from_this()](std::exception_ptr thrown) {
        auto self = weak.lock();
        if (!thrown || !self) return;
        if (!self->stopping_) return self->fail("The connection failed unexpectedly");
        // A stop must end in `closed` whatever went wrong on the way.
        if (!std::exchange(self->closed_, true)) self->events_.closed(ExitStatus{{}, {}, "Disconnected"});
    });
}

void HttpTransport::send(std::string text) {
    if (stopping_ || failed_) return;
    // Before the first answer only one POST may be under way, so a kAny target learns which way
    // the server speaks before more go; the older way also needs the endpoint from its stream
    // first.
    const bool may_post = (!legacy_ || endpoint_) && (answered_once_ || posting_ == 0);
    // Anything already queued goes first, keeping messages in the order they were sent.
    if (may_post && waiting_.empty() && posting_ < kMaxPostsUnderWay) {
        ++posting_;
        spawn(post(shared_from_this(), std::move(text)));
        return;
    }
    // The byte cap is checked only once the queue has entries; when it would be passed, the
    // message is dropped and the transport fails.
    if (!waiting_.empty() && waiting_bytes_ + text.size() > kMaxUnsentBytes) {
        // Told from the loop: this runs inside the client's peer, which the answer may close.
        asio::post(io_, [weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->fail("It does not take its messages: over " + mib_text(kMaxUnsentBytes) +
                           " waiting to be sent to it");
        });
        return;
    }
    waiting_bytes_ += text.size();
    waiting_.push_back(std::move(text));
}

// Called when a POST ends, when the first answer arrives and when the endpoint is learned; it
// starts queued messages oldest first for as long as the same rules as in send allow.
void HttpTransport::post_next() {
    while (!stopping_ && !failed_ && !waiting_.empty() && (!legacy_ || endpoint_) &&
           (answered_once_ || posting_ == 0) && posting_ < kMaxPostsUnderWay) {
        std::string text = std::move(waiting_.front());
        waiting_.pop_front();
        waiting_bytes_ -= text.size();
        ++posting_;
        spawn(post(shared_from_this(), std::move(text)));
    }
}

HttpConnection::Request HttpTransport::request(http::verb verb, const HostedUrl& to) const {
    // Builds an HTTP/1.1 request (11). Launch headers go in first, so fields set afterwards
    // replace them: a configured User-Agent is overwritten.
    HttpConnection::Request made{verb, to.target, 11};
    for (const auto& [name, value] : target_.headers) made.set(name, value);
    made.set(http::field::host, to.host_field());
    made.set(http::field::user_agent, "orbitdesk-edge-sidecar");
    // The session id and protocol version belong to the streamable way only, and are left off
    // until the server has handed them out.
    if (!legacy_ && !session_id_.empty()) made.set("Mcp-Session-Id", session_id_);
    if (!legacy_ && !protocol_version_.empty()) made.set("MCP-Protocol-Version", protocol_version_);
    return made;
}

// A failed open fails the whole transport, and a stop that came during the open closes the new
// connection at once; in both cases the answer is empty.
awaitable<std::optional<HttpTransport::Connection>> HttpTransport::connect(const HostedUrl& to) {
    auto opened = co_await HttpConnection::open(to, options_.initialize_limit);
    if (!opened) {
        fail(opened.error());
        co_return std::nullopt;
    }
    Connection connection = std::move(opened).value();
    if (stopping_) {
        connection->close();
        co_return std::nullopt;
    }
    connections_.insert(connection);
    co_return connection;
}

// Sends one message. The answer is a 202 with nothing in it, a JSON body, or an event stream that
// may carry the answer among other messages; the older way only acknowledges, with its answers
// arriving on the stream.
awaitable<void> HttpTransport::post(std::shared_ptr<HttpTransport> self, std::string text) {
    const HostedUrl to = self->legacy_ ? *self->endpoint_ : self->target_.url;
    const auto connection = co_await self->connect(to);
    // However it ends, the next message may go.
    struct Done {
        std::shared_ptr<HttpTransport> self;
        std::optional<Connection> connection;
        // Runs on every way out of the coroutine, including early returns and a thrown error,
        // freeing the slot and releasing queued messages.
        ~Done() {
            if (connection) self->connections_.erase(*connection);
            --self->posting_;
            if (!self->stopping_) self->post_next();
        }
    } done{self, connection};
    if (!connection) co_return;
    HttpConnection& http = **connection;

    auto request = self->request(http::verb::post, to);
    request.set(http::field::content_type, "application/json");
    request.set(http::field::accept, "application/json, text/event-stream");
    request.body() = std::move(text);
    // Waiting for the header allows a tool call's time plus the open time, while writing the
    // request allows only the open time.
    const milliseconds limit = self->options_.tool_call_limit + self->options_.initialize_limit;
    if (auto sent = co_await http.send(request, self->options_.initialize_limit); !sent) {
        self->fail(sent.error() + " to " + to.shown);
        co_return;
    }
    if (auto read = co_await http.read_header(limit); !read) {
        self->fail(read.error() + " from " + to.shown);
        co_return;
    }
    if (self->stopping_) co_return;
    const auto& header = http.header();
    const unsigned status = header.result_int();
    // Holds true only for the first answer this transport reads; the exchange marks every later
    // one.
    const bool first = !std::exchange(self->answered_once_, true);
    if (first) self->post_next();  // held back until the server chose its transport
    if (status / 100 == 2) {
        // Only the first valid Mcp-Session-Id is kept.
        if (!self->legacy_) self->take_session_id(header);
        // A 202 carries no answer here; in the older way every answer arrives on the GET stream.
        if (self->legacy_ || status == 202) co_return;
        if (equals_ignoring_case(content_type(header), "text/event-stream")) {
            SseParser parser(kMaxServerMessageBytes);
            // read_events answers an error text when the stream broke, and nothing when it ended
            // or a stop came.
            const auto ended = co_await self->read_events(http, parser, self->options_.tool_call_limit);
            // A stream cut off before it ended resumes where it stopped, when its events say where.
            if (ended && !self->stopping_ && !parser.last_event_id().empty())
                self->spawn(listen(self, parser.last_event_id()));
            co_return;
        }
        // Any other 2xx content type is read as one JSON message.
        co_await self->read_message(http);
        co_return;
    }
    // Only the first answer, only for a kAny target and only these three statuses switch ways;
    // later refusals fall through to the failures below.
    if (first && !self->legacy_ && self->target_.kind == Kind::kAny &&
        (status == 400 || status == 404 || status == 405)) {
        // An old server: messages go where its event stream says; this one goes first.
        self->legacy_ = true;
        // Reset so that, as at the start, one POST goes before the rest once the endpoint is
        // known; the Done guard's post_next sends nothing yet, because endpoint_ is still empty.
        self->answered_once_ = false;
        // The refused body goes back to the head of the queue and is counted in waiting_bytes_
        // like any queued message.
        self->waiting_bytes_ += request.body().size();
        self->waiting_.push_front(std::move(request.body()));
        self->spawn(listen_legacy(self));
        co_return;
    }
    // A 404 while a session id is held means the server dropped the session.
    if (status == 404 && !self->session_id_.empty()) {
        self->fail("The server ended the session (HTTP 404) at " + to.shown);
        co_return;
    }
    self->fail(co_await self->refusal(http, to));
}

// Reads body pieces until the stream ends, feeding each to the parser, which calls deliver once
// per complete event; an empty piece marks the end of the body.
awaitable<std::optional<std::string>> HttpTransport::read_events(HttpConnection& connection,
                                                                 SseParser& parser, milliseconds limit) {
    while (true) {
        auto piece = co_await connection.read_body(limit);
        if (stopping_) co_return std::nullopt;
        if (!piece) co_return piece.error();
        if (piece.value().empty()) co_return std::nullopt;
        parser.feed(piece.value(), [this](SseEvent& event) { deliver(event); });
    }
}

void HttpTransport::deliver(SseEvent& event) {
    if (stopping_ || failed_) return;
    // The older way's first endpoint event lets queued messages be posted; it is accepted only
    // once, and only on the server's own origin.
    if (event.type == "endpoint" && legacy_ && !endpoint_) {
        auto endpoint = resolve_same_origin(target_.url, event.data);
        if (!endpoint) return fail("The server's message endpoint is refused: " + endpoint.error());
        endpoint_ = std::move(endpoint).value();
        post_next();
        return;
    }
    // An event without data only marks a place to resume from.
    if (event.type != "message" || trim_ascii(event.data).empty()) return;
    // A message over kMaxServerMessageBytes is reported by the id that cut_message_id can still
    // find in its kept head and tail.
    if (event.too_large) {
        events_.too_large(cut_message_id(event.data, event.cut_tail));
        return;
    }
    events_.message(event.data);
}

// Reads a JSON answer body, kept whole up to kMaxServerMessageBytes; past that only its first and
// last SseParser::kKeptBytes are kept, and too_large is reported instead of message. A blank body
// is dropped, and a broken read is reported only as a diagnostic.
awaitable<void> HttpTransport::read_message(HttpConnection& connection) {
    std::string body;
    std::string tail;
    bool too_large = false;
    while (true) {
        auto piece = co_await connection.read_body(options_.tool_call_limit);
        if (stopping_) co_return;
        if (!piece) {
            events_.diagnostic("An answer was cut off: " + piece.error());
            co_return;
        }
        const std::string_view bytes = piece.value();
        if (bytes.empty()) break;
        // The cut happens on the piece that would pass the limit: the body is trimmed to its first
        // kKeptBytes, and that piece and all later ones feed both the head, until it is full, and
        // a rolling tail.
        if (!too_large && body.size() + bytes.size() > kMaxServerMessageBytes) {
            too_large = true;
            body.resize(std::min(body.size(), SseParser::kKeptBytes));
        }
        if (too_large) {
            tail = std::string(tail) + std::string(bytes);
            // Keeps only the last kKeptBytes: were kKeptBytes 8 with 12 bytes gathered, the first
            // 4 would be erased.
            if (tail.size() > SseParser::kKeptBytes) tail.erase(0, tail.size() - SseParser::kKeptBytes);
            if (body.size() < SseParser::kKeptBytes)
                body.append(bytes.substr(0, SseParser::kKeptBytes - body.size()));
            continue;
        }
        body.append(bytes);
    }
    if (too_large) {
        events_.too_large(cut_message_id(body, tail));
    } else if (!trim_ascii(body).empty()) {
        events_.message(body);
    }
}

// Builds the failure text for an unwanted status, naming 401 and 403 plainly, then adds the first
// line of the body.
awaitable<std::string> HttpTransport::refusal(HttpConnection& connection, const HostedUrl& to) {
    const unsigned status = connection.header().result_int();
    std::string text;
    if (status == 401) {
        text = "The server asks for a sign-in (HTTP 401) at " + to.shown;
    } else if (status == 403) {
        text = "The server refuses access (HTTP 403) at " + to.shown;
    } else {
        text = "HTTP " + std::to_string(status) + " from " + to.shown;
    }
    std::string body;
    // At most kMaxErrorBodyBytes are read, however long the body is; a read error or the end of
    // the body stops it early.
    while (body.size() < kMaxErrorBodyBytes) {
        auto piece = co_await connection.read_body(options_.initialize_limit);
        if (!piece || piece.value().empty()) break;
        body.append(piece.value().substr(0, kMaxErrorBodyBytes - body.size()));
    }
    const std::string_view trimmed = trim_ascii(body);
    const std::string_view first_line = trimmed.substr(0, trimmed.find_first_of("\r\n"));
    // The line is cut to kMaxErrorLineBytes without splitting a UTF-8 sequence.
    if (!first_line.empty()) text += ": " + valid_utf8_prefix(first_line, kMaxErrorLineBytes);
    co_return hide_header_values(std::move(text));
}

// A server may echo what it was sent; a header's value never reaches a log or the screen.
std::string HttpTransport::hide_header_values(std::string text) const {
    for (const auto& [name, value] : target_.headers) {
        // Values under 4 bytes are skipped, since they could match ordinary words in the message.
        if (value.size() < 4) continue;
        for (auto at = text.find(value); at != std::string::npos; at = text.find(value, at))
            text.replace(at, value.size(), "[hidden]");
    }
    return text;
}

void HttpTransport::take_session_id(const HttpConnection::Header& header) {
    if (!session_id_.empty()) return;
    const auto found = header.find("Mcp-Session-Id");
    if (found != header.end() && is_session_id(found->value())) session_id_ = std::string(found->value());
}

// Called once the initialize exchange has agreed a version: later requests carry it, and from then
// on a failure ends the session as a close rather than as a start failure.
void HttpTransport::protocol_agreed(const std::string& version) {
    protocol_version_ = version;
    established_ = true;
    // The server's own messages come on a stream of their own.
    if (!legacy_) spawn(listen(shared_from_this(), {}));
}

// Holds the streamable way's GET stream open, reconnecting with backoff; given resume_from, it
// instead resumes a POST's cut-off stream from that event id and stops once that stream ends
// cleanly.
awaitable<void> HttpTransport::listen(std::shared_ptr<HttpTransport> self, std::string resume_from) {
    const bool resuming = !resume_from.empty();
    std::string last_id = std::move(resume_from);
    milliseconds delay = kFirstReconnectDelay;
    int attempts_without_event = 0;
    asio::steady_timer pause(self->io_);
    while (!self->stopping_ && !self->closed_) {
        auto opened = co_await HttpConnection::open(self->target_.url, self->options_.initialize_limit);
        std::optional<std::string> ended;
        SseParser parser(kMaxServerMessageBytes);
        if (opened && !self->stopping_) {
            const Connection connection = std::move(opened).value();
            self->connections_.insert(connection);
            auto request = self->request(http::verb::get, self->target_.url);
            request.set(http::field::accept, "text/event-stream");
            if (!last_id.empty()) request.set("Last-Event-ID", last_id);
            auto sent = co_await connection->send(request, self->options_.initialize_limit);
            if (sent) sent = co_await connection->read_header(self->options_.initialize_limit);
            if (!sent) {
                ended = sent.error();
            } else if (connection->header().result_int() == 405 && !resuming) {
                self->connections_.erase(connection);
                co_return;  // the server offers no stream of its own
            } else if (connection->header().result_int() != 200) {
                const std::string refused = co_await self->refusal(*connection, self->target_.url);
                self->connections_.erase(connection);
                if (!self->stopping_)
                    self->events_.diagnostic("The server's event stream is refused: " + refused);
                co_return;
            } else {
                ended = co_await self->read_events(*connection, parser, kStreamIdleLimit);
            }
            self->connections_.erase(connection);
        } else if (!opened) {
            ended = opened.error();
        }
        if (self->stopping_) co_return;
        // A new event id resets the backoff and the give-up count; only a resuming listener ever
        // gives up, after kMaxResumptions rounds without a new id.
        if (!parser.last_event_id().empty() && parser.last_event_id() != last_id) {
            last_id = parser.last_event_id();
            attempts_without_event = 0;
            delay = kFirstReconnectDelay;
        } else if (++attempts_without_event >= kMaxResumptions && resuming) {
            self->events_.diagnostic("Gave up resuming a dropped event stream");
            co_return;
        }
        // A resumed stream that ended as it should has delivered what it owed.
        if (resuming && !ended) co_return;
        // A retry value from the stream's events overrides the pause, but delay still doubles for
        // the next round.
        pause.expires_after(parser.retry().value_or(delay));
        boost::system::error_code ignored;
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        delay = std::min(delay * 2, kMaxReconnectDelay);
    }
}

// The older way's single event stream carries the endpoint and every answer, so it is never
// reconnected: any end of it, clean or not, fails the transport.
awaitable<void> HttpTransport::listen_legacy(std::shared_ptr<HttpTransport> self) {
    const auto connection = co_await self->connect(self->target_.url);
    if (!connection) co_return;
    HttpConnection& http = **connection;
    auto request = self->request(http::verb::get, self->target_.url);
    request.set(http::field::accept, "text/event-stream");
    std::optional<std::string> ended;
    if (auto sent = co_await http.send(request, self->options_.initialize_limit); !sent) {
        ended = sent.error();
    } else if (auto read = co_await http.read_header(self->options_.initialize_limit); !read) {
        ended = read.error();
    } else if (http.header().result_int() != 200) {
        const std::string refused = co_await self->refusal(http, self->target_.url);
        self->connections_.erase(*connection);
        self->fail(refused);
        co_return;
    } else {
        SseParser parser(kMaxServerMessageBytes);
        ended = co_await self->read_events(http, parser, kStreamIdleLimit);
    }
    self->connections_.erase(*connection);
    if (self->stopping_) co_return;
    self->fail("The server closed its event stream" + (ended ? " (" + *ended + ")" : std::string()) + " at " +
               self->target_.url.shown);
}

// Acts only once, and does nothing after a stop. Queued messages are dropped, and header values
// are hidden in the reason before it is reported.
void HttpTransport::fail(const std::string& reason) {
    if (stopping_ || failed_) return;
    failed_ = true;
    waiting_.clear();
    waiting_bytes_ = 0;
    const std::string text = hide_header_values(reason);
    // Before protocol_agreed the reason goes out as a start failure, and connections are not
    // closed here.
    if (!established_) {
        events_.failed(text);
        return;
    }
    // A session that worked and broke: as a process that exits on its own.
    stopping_ = true;
    close_connections();
    closed_ = true;
    // Posted to the loop so the closed handler runs outside the caller's stack.
    asio::post(io_, [self = shared_from_this(), text] { self->events_.closed(ExitStatus{{}, {}, text}); });
}

// Walks a moved-out set, so anything erasing from connections_ after a close touches an empty set
// rather than the one being walked; the clear leaves the moved-from set in a known empty state.
void HttpTransport::close_connections() {
    const auto open = std::move(connections_);
    connections_.clear();
    for (const auto& connection : open) connection->close();
}

// The process identities mean nothing to a hosted server and are ignored; repeated calls do
// nothing.
void HttpTransport::stop(std::vector<ProcessIdentity>) {
    if (stopping_) return;
    stopping_ = true;
    waiting_.clear();
    waiting_bytes_ = 0;
    close_connections();
    spawn(end_session(shared_from_this()));
}

// In the streamable way with a session, asks the server to end it with a DELETE bounded by
// stdin_close_grace and ignores the outcome; then reports closed unless fail or spawn already did.
awaitable<void> HttpTransport::end_session(std::shared_ptr<HttpTransport> self) {
    if (!self->legacy_ && !self->session_id_.empty()) {
        const milliseconds limit = self->options_.stdin_close_grace;
        auto opened = co_await HttpConnection::open(self->target_.url, limit);
        if (opened) {
            const Connection connection = std::move(opened).value();
            auto request = self->request(http::verb::delete_, self->target_.url);
            if (co_await connection->send(request, limit)) co_await connection->read_header(limit);
            connection->close();
        }
    }
    if (!std::exchange(self->closed_, true)) self->events_.closed(ExitStatus{{}, {}, "Disconnected"});
}

}  // namespace orbitdesk::agent::servers
