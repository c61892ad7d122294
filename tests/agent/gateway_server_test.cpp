/*
 * Drives McpServer directly with no network in between. The fixture gives it a FakeBackend of two
 * servers, a default BuiltinTools and a recorder for activity events. Each test sends JSON-RPC
 * messages through handle_request or handle_notification, then plays the backend's side by hand:
 * it completes, crashes or asks through the calls the fake recorded, so answers, progress, events
 * and withdrawals can be checked in a fixed order. Time bounds are exercised by running the shared
 * io_context. Subclasses bind the session to one server or add helpers for requests a server makes
 * of its client.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <optional>

#include "agent/gateway/mcp_server.hpp"
#include "fake_tool_backend.hpp"

namespace orbitdesk::gateway {
namespace {

using test::FakeBackend;
using test::RecordingReply;
using test::request;
using test::tool;

class GatewayServerTest : public ::testing::Test {
protected:
    // The backend's servers are filled in before the server is built. The tool listing expected in
    // the first test follows the server and tool order given here. The dotted id "other.server" is
    // there so routing can be checked against a routed name that no longer contains the dot.
    GatewayServerTest() {
        backend_.servers = {{"everything", {tool("echo"), tool("get-sum")}},
                            {"other.server", {tool("echo")}}};
        // The 300 ms option is the bound that the time-out test expects to expire well inside its
        // two-second run. The event callback appends each activity event to events_ in the order
        // the server emits them.
        server_ = std::make_unique<McpServer>(
            io_, backend_, builtin_, [this](const Json& event) { events_.push_back(event); },
            GatewayOptions{std::chrono::milliseconds(300)});
    }

    // Sends one message on the fixture's single session and returns the recorder it is answered
    // on. A tools/call the backend has not completed leaves the recorder empty until the test
    // finishes the call by hand.
    std::shared_ptr<RecordingReply> send(const Json& message) {
        auto reply = std::make_shared<RecordingReply>();
        server_->handle_request(session_, message, reply);
        return reply;
    }

    // Declared first so it exists before builtin_, whose initializer is built from it, and so it
    // outlives every member that holds on to it.
    boost::asio::io_context io_;
    FakeBackend backend_;
    // The settings lambda returns a default BuiltinSettings each time, so these tests never depend
    // on a workspace or shell.
    BuiltinTools builtin_{io_, [] { return BuiltinSettings{}; }};
    std::vector<Json> events_;
    std::unique_ptr<McpServer> server_;
    // The default session has no server_id, so it is a session of every server and sees routed
    // names; OneServerSessionTest binds it to one server.
    McpSession session_;
};

TEST_F(GatewayServerTest, ListsEveryRunningServersToolsUnderRoutedNames) {
    const auto reply = send(request(1, "tools/list"));
    ASSERT_EQ(reply->responses.size(), 1u);
    std::vector<std::string> names;
    for (const auto& listed : reply->responses[0]["result"]["tools"]) names.push_back(listed["name"]);
    // Built-in tools come first, then each running server's tools in backend order, named
    // server_tool; "other.server" appears as "other-server".
    EXPECT_EQ(names, (std::vector<std::string>{"orbitdesk_create_file", "orbitdesk_modify_file",
                                               "orbitdesk_execute_shell", "everything_echo",
                                               "everything_get-sum", "other-server_echo"}));
    // Index 3 is everything_echo, right after the three built-in tools, and its description is
    // carried over from the fake's tool entry.
    EXPECT_EQ(reply->responses[0]["result"]["tools"][3]["description"], "echo tool");

    // Routed by the map, not by splitting the name: "other-server_echo" reaches "other.server".
    send(request(2, "tools/call", {{"name", "other-server_echo"}, {"arguments", {{"message", "hi"}}}}));
    // The routed name is resolved back to the real server id and tool name, and the arguments are
    // passed to the backend unchanged.
    ASSERT_EQ(backend_.calls.size(), 1u);
    EXPECT_EQ(backend_.calls[0]->call.server_id, "other.server");
    EXPECT_EQ(backend_.calls[0]->call.tool, "echo");
    EXPECT_EQ(backend_.calls[0]->call.arguments, (Json{{"message", "hi"}}));

    // A bare server id with no tool part matches no routed name, so it is refused with invalid
    // params and never reaches the backend.
    const auto unknown = send(request(3, "tools/call", {{"name", "everything"}}));
    EXPECT_EQ(unknown->responses.at(0)["error"]["code"], mcp_error::kInvalidParams);
}

// Three calls are held open at once and finished out of order: the third succeeds, the first fails
// and the second stays pending. This shows each answer is matched to its own request id.
TEST_F(GatewayServerTest, ManyCallsInFlightAnswerUnchangedInAnyOrder) {
    std::vector<std::shared_ptr<RecordingReply>> replies;
    for (int id = 1; id <= 3; ++id) {
        replies.push_back(
            send(request(id, "tools/call",
                         {{"name", "everything_echo"}, {"arguments", {{"message", std::to_string(id)}}}})));
    }
    ASSERT_EQ(backend_.calls.size(), 3u);
    const Json result{{"content", Json::array({{{"type", "text"}, {"text", "Echo: 3"}}})},
                      {"structuredContent", {{"x", 1}}}};
    // The success result includes structuredContent so the check below proves the whole result
    // object is relayed, not just its content.
    backend_.calls[2]->done(ToolOutcome::success(result));
    backend_.calls[0]->done(
        ToolOutcome{nullptr, Json{{"code", -32602}, {"message", "bad"}, {"data", {{"why", 1}}}}});
    // The answer is the backend's result wrapped verbatim in a JSON-RPC envelope with the
    // request's own id 3.
    EXPECT_EQ(replies[2]->responses.at(0), (Json{{"jsonrpc", "2.0"}, {"id", 3}, {"result", result}}));
    // A backend error is relayed with its code, message and data untouched.
    EXPECT_EQ(replies[0]->responses.at(0)["error"],
              (Json{{"code", -32602}, {"message", "bad"}, {"data", {{"why", 1}}}}));
    EXPECT_TRUE(replies[1]->responses.empty());

    // Events follow completion order, not request order: events_[0] is call 3 and events_[1] is
    // call 1, while the pending call 2 has produced none.
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[0], (Json{{"server_id", "everything"},
                                {"call_tool", "echo"},
                                {"arguments", {{"message", "3"}}},
                                {"result", result},
                                {"success", true}}));
    EXPECT_EQ(events_[1]["success"], false);
    EXPECT_EQ(events_[1]["error"]["message"], "bad");
    // A failed call's event carries the error and leaves the result key out entirely rather than
    // setting it to null.
    EXPECT_FALSE(events_[1].contains("result"));
}

TEST_F(GatewayServerTest, ProgressIsRelayedWithTheClientsToken) {
    const auto reply = send(
        request(7, "tools/call", {{"name", "everything_echo"}, {"_meta", {{"progressToken", "tok-1"}}}}));
    // The client's progressToken in _meta makes the backend call ask for progress.
    ASSERT_TRUE(backend_.calls.at(0)->call.wants_progress);
    backend_.calls[0]->on_progress(Json{{"progress", 1}, {"total", 2}});
    ASSERT_EQ(reply->notifications.size(), 1u);
    // The relayed notification holds the backend's progress fields with the client's token added
    // beside them.
    EXPECT_EQ(reply->notifications[0],
              (Json{{"jsonrpc", "2.0"},
                    {"method", "notifications/progress"},
                    {"params", {{"progress", 1}, {"total", 2}, {"progressToken", "tok-1"}}}}));
}

TEST_F(GatewayServerTest, CancellationAndTimeOutWithdrawTheCall) {
    const auto cancelled = send(request(1, "tools/call", {{"name", "everything_echo"}}));
    // The cancel names request id 1 from the send above. The call is withdrawn from the backend
    // and the client is answered with kRequestCancelled at once, without waiting for the backend.
    server_->handle_notification(session_, Json{{"jsonrpc", "2.0"},
                                                {"method", "notifications/cancelled"},
                                                {"params", {{"requestId", 1}, {"reason", "user"}}}});
    EXPECT_TRUE(backend_.calls[0]->withdrawn);
    EXPECT_EQ(cancelled->responses.at(0)["error"]["code"], mcp_error::kRequestCancelled);
    // A late answer from the server changes nothing.
    backend_.calls[0]->done(ToolOutcome::success(Json::object()));
    EXPECT_EQ(cancelled->responses.size(), 1u);

    // This call is never completed, so only the 300 ms bound can end it. run_for returning in
    // under two seconds shows the timer fired and left no more work, rather than the run limit
    // ending the wait.
    const auto timed_out = send(request(2, "tools/call", {{"name", "everything_get-sum"}}));
    const auto started = std::chrono::steady_clock::now();
    io_.run_for(std::chrono::seconds(2));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_TRUE(backend_.calls[1]->withdrawn);
    EXPECT_EQ(timed_out->responses.at(0)["error"]["code"], mcp_error::kRequestTimeout);
    // A timed-out call still produces an activity event, marked as a failure.
    EXPECT_EQ(events_.back()["success"], false);
    // Both the cancelled and the timed-out call have left the session's table of calls in flight.
    EXPECT_TRUE(session_.calls.empty());
}

TEST_F(GatewayServerTest, ACrashedServerFailsItsCallsAndLeavesTheList) {
    bool list_changed = false;
    // Records whether a tools list_changed notification went out with a filter that includes the
    // default session.
    server_->on_notify([&](const Json& notification, const SessionFilter& to) {
        list_changed = notification["method"] == "notifications/tools/list_changed" && to(session_);
    });
    const auto reply = send(request(1, "tools/call", {{"name", "everything_echo"}}));
    // Crashing the server does three things: it fails its pending call with an exit message naming
    // the server, announces a list change, and drops its tools from later listings.
    backend_.crash("everything");
    EXPECT_TRUE(list_changed);
    EXPECT_EQ(reply->responses.at(0)["error"]["message"], "Server everything exited");
    const auto listed = send(request(2, "tools/list"))->responses.at(0)["result"]["tools"];
    for (const auto& entry : listed)
        EXPECT_FALSE(entry["name"].get<std::string>().starts_with("everything_"));
    // Once the server is gone its routed names are unknown, so a new call is refused with invalid
    // params instead of being sent.
    EXPECT_EQ(send(request(3, "tools/call", {{"name", "everything_echo"}}))->responses.at(0)["error"]["code"],
              mcp_error::kInvalidParams);
}

TEST_F(GatewayServerTest, EndingTheSessionWithdrawsItsCalls) {
    const auto reply = send(request(1, "tools/call", {{"name", "everything_echo"}}));
    // Closing the session withdraws its pending call from the backend, and the client still gets
    // exactly one answer for it.
    server_->close_session(session_);
    EXPECT_TRUE(backend_.calls[0]->withdrawn);
    EXPECT_EQ(reply->responses.size(), 1u);
}

TEST_F(GatewayServerTest, EventsCutBigValuesButAnswersCarryThemWhole) {
    // 100 KiB of argument and result is far above kMaxEventValueBytes, so the event must shorten
    // both while the reply carries the result whole.
    const std::string big(100 * 1024, 'a');
    const auto reply =
        send(request(1, "tools/call", {{"name", "everything_echo"}, {"arguments", {{"message", big}}}}));
    const Json result{{"content", Json::array({{{"type", "text"}, {"text", big}}})}};
    backend_.calls[0]->done(ToolOutcome::success(result));
    EXPECT_EQ(reply->responses.at(0)["result"], result);
    ASSERT_EQ(events_.size(), 1u);
    for (const char* field : {"arguments", "result"}) {
        // An oversized value is replaced in the event by a string holding a cut marker. Its length
        // stays within a hundred bytes of the limit.
        ASSERT_TRUE(events_[0][field].is_string()) << field;
        EXPECT_LT(events_[0][field].get<std::string>().size(), kMaxEventValueBytes + 100) << field;
        EXPECT_NE(events_[0][field].get<std::string>().find("[cut: "), std::string::npos) << field;
    }
    // value_for_event leaves a small value as the same JSON object rather than turning it into a
    // string.
    EXPECT_EQ(value_for_event(Json{{"small", 1}}), (Json{{"small", 1}}));
}

TEST_F(GatewayServerTest, InitializeAnswersTheVersionTheClientSpeaksOrTheNewest) {
    // Each supported version a client asks for is answered with the same version. The last pair
    // asks for one outside that set and gets the newest supported version instead.
    for (const auto& [asked, answered] :
         std::vector<std::pair<std::string, std::string>>{{"2025-11-25", "2025-11-25"},
                                                          {"2025-06-18", "2025-06-18"},
                                                          {"2025-03-26", "2025-03-26"},
                                                          {"2024-11-05", "2025-11-25"}}) {
        const auto reply = send(request(1, "initialize", {{"protocolVersion", asked}}));
        EXPECT_EQ(reply->responses.at(0)["result"]["protocolVersion"], answered) << asked;
    }
}

// A session of one server: "everything" as its own initialize described it.
class OneServerSessionTest : public GatewayServerTest {
protected:
    OneServerSessionTest() {
        // ServerFacts holds the capabilities, serverInfo and instructions from the server's own
        // initialize. Binding session_ to "everything" makes this session speak for that server
        // alone.
        backend_.facts["everything"] =
            ServerFacts{Json{{"prompts", {{"listChanged", true}}},
                             {"resources", {{"subscribe", true}}},
                             {"tools", Json::object()}},
                        Json{{"name", "everything-server"}, {"version", "2.0"}}, "Use it well."};
        session_.server_id = "everything";
    }
};

TEST_F(OneServerSessionTest, InitializeDescribesTheServerAsItIs) {
    // serves is true for a running backend server and false both for a server that is not running
    // and for the built-in server's id.
    EXPECT_TRUE(server_->serves("everything"));
    EXPECT_FALSE(server_->serves("not-running"));
    EXPECT_FALSE(server_->serves(kBuiltinServerId));
    const auto result =
        send(request(1, "initialize", {{"protocolVersion", "2025-06-18"}}))->responses.at(0)["result"];
    // Initialize in a one-server session returns that server's own capabilities, serverInfo and
    // instructions under the version the client asked for.
    EXPECT_EQ(result, (Json{{"protocolVersion", "2025-06-18"},
                            {"capabilities", backend_.facts["everything"].capabilities},
                            {"serverInfo", {{"name", "everything-server"}, {"version", "2.0"}}},
                            {"instructions", "Use it well."}}));
}

TEST_F(OneServerSessionTest, ToolsKeepTheirOwnNamesAndOnlyListedOnesAreCalled) {
    const auto list = send(request(1, "tools/list"));
    std::vector<std::string> names;
    for (const auto& listed : list->responses.at(0)["result"]["tools"]) names.push_back(listed["name"]);
    // In a session of one server its tools keep their own names and the built-in tools are not
    // listed.
    EXPECT_EQ(names, (std::vector<std::string>{"echo", "get-sum"}));

    const auto reply = send(request(2, "tools/call", {{"name", "echo"}, {"arguments", {{"message", "hi"}}}}));
    ASSERT_EQ(backend_.calls.size(), 1u);
    EXPECT_EQ(backend_.calls[0]->call.server_id, "everything");
    EXPECT_EQ(backend_.calls[0]->call.tool, "echo");
    // The backend's result comes back unchanged, and the event still names the real server id.
    backend_.calls[0]->done(ToolOutcome::success(Json{{"content", Json::array()}}));
    EXPECT_EQ(reply->responses.at(0)["result"], (Json{{"content", Json::array()}}));
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0]["server_id"], "everything");

    // Neither a routed name nor a tool the listing no longer holds (switched off) reaches a server.
    for (const char* name : {"everything_echo", "tool_gone"}) {
        const auto refused = send(request(3, "tools/call", {{"name", name}}));
        EXPECT_EQ(refused->responses.at(0)["error"]["code"], mcp_error::kInvalidParams) << name;
    }
    // Refused names reach the backend by neither path: no tool call and nothing forwarded.
    EXPECT_EQ(backend_.calls.size(), 1u);
    EXPECT_TRUE(backend_.forwarded.empty());
}

TEST_F(OneServerSessionTest, OtherRequestsGoToTheServerAndItsAnswersComeBackUnchanged) {
    const Json params{
        {"name", "simple"}, {"arguments", {{"city", "Oslo"}}}, {"_meta", {{"progressToken", 9}}}};
    // A request that is not about tools goes through forward with its params unchanged, _meta
    // included.
    const auto reply = send(request(1, "prompts/get", params));
    ASSERT_EQ(backend_.forwarded.size(), 1u);
    const auto& forwarded = *backend_.forwarded[0];
    EXPECT_EQ(forwarded.request.server_id, "everything");
    EXPECT_EQ(forwarded.request.method, "prompts/get");
    EXPECT_EQ(forwarded.request.params, params);
    EXPECT_TRUE(forwarded.request.wants_progress);
    forwarded.on_progress(Json{{"progress", 1}});
    // The relayed progress carries the client's numeric token 9, so tokens need not be strings.
    EXPECT_EQ(reply->notifications.at(0)["params"]["progressToken"], 9);
    const Json error{{"code", -32602}, {"message", "no such prompt"}, {"data", {{"name", "simple"}}}};
    // A forwarded request's error returns to the client as the server gave it, in a JSON-RPC
    // envelope with the request id.
    backend_.forwarded[0]->done(ToolOutcome{nullptr, error});
    EXPECT_EQ(reply->responses.at(0), (Json{{"jsonrpc", "2.0"}, {"id", 1}, {"error", error}}));
    EXPECT_TRUE(events_.empty()) << "only tool calls are activity";

    // Answered here: ping and the log level; a request still in flight is withdrawn on cancel.
    EXPECT_EQ(send(request(2, "ping"))->responses.at(0)["result"], Json::object());
    // ping is answered by the gateway itself, so nothing new is forwarded.
    EXPECT_EQ(backend_.forwarded.size(), 1u);
    // waits_on_a_server reports which methods are forwarded: resources/read is, tools/list is not.
    EXPECT_TRUE(server_->waits_on_a_server(session_, "resources/read"));
    EXPECT_FALSE(server_->waits_on_a_server(session_, "tools/list"));
    const auto read = send(request(3, "resources/read", {{"uri", "demo://x"}}));
    server_->handle_notification(
        session_,
        Json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 3}}}});
    EXPECT_TRUE(backend_.forwarded.at(1)->withdrawn);
    EXPECT_EQ(read->responses.at(0)["error"]["code"], mcp_error::kRequestCancelled);
    // The withdrawn forward has also left session_.calls, so forwarded requests are tracked in the
    // same table as tool calls.
    EXPECT_TRUE(session_.calls.empty());
}

// Which of two sessions, one of every server and one of "everything", a server's notification reaches.
TEST_F(GatewayServerTest, ServerNotificationsReachTheSessionsTheyAreFor) {
    // session_ has no server_id and stands for a session of every server; the two others are bound
    // to one server each.
    McpSession everything;
    everything.server_id = "everything";
    McpSession other;
    other.server_id = "other.server";
    std::vector<std::pair<std::string, Json>> delivered;  // to whom, what
    // Every filter is tried against all three sessions, in this list's order. The expected order,
    // "everything" before "all", therefore shows the server's own sessions are notified in one
    // call and sessions of every server in a later one.
    server_->on_notify([&](const Json& notification, const SessionFilter& to) {
        for (const auto& [name, session] : std::vector<std::pair<std::string, McpSession*>>{
                 {"all", &session_}, {"everything", &everything}, {"other", &other}}) {
            if (to(*session)) delivered.emplace_back(name, notification);
        }
    });
    // Log levels work as thresholds. The all-server session at warning drops debug messages, while
    // both one-server sessions take everything at debug.
    session_.log_level = "warning";
    everything.log_level = "debug";
    other.log_level = "debug";
    const auto message = [](const std::string& level) {
        return jsonrpc_notification("notifications/message",
                                    {{"level", level}, {"logger", "db"}, {"data", {{"n", 1}}}});
    };

    struct Case {
        const char* what;
        Json notification;
        std::vector<std::string> reached;
    };
    // "other" never appears because every case comes from "everything". An unknown level reaches
    // no session, not even those at debug. Resource and prompt notifications go only to the
    // server's own session.
    const std::vector<Case> cases = {
        {"debug", message("debug"), {"everything"}},
        {"warning", message("warning"), {"everything", "all"}},
        {"emergency", message("emergency"), {"everything", "all"}},
        {"unknown level", message("loud"), {}},
        {"resource updated",
         jsonrpc_notification("notifications/resources/updated", {{"uri", "demo://x"}}),
         {"everything"}},
        {"prompts changed",
         jsonrpc_notification("notifications/prompts/list_changed", Json::object()),
         {"everything"}},
    };
    for (const auto& c : cases) {
        delivered.clear();
        backend_.heard("everything", c.notification);
        std::vector<std::string> reached;
        for (const auto& [name, notification] : delivered) {
            reached.push_back(name);
            // The server's own session gets it as sent; a session of every server learns its source.
            if (name == "everything") {
                EXPECT_EQ(notification, c.notification) << c.what;
            }
            if (name == "all") {
                EXPECT_EQ(notification["params"]["logger"], "everything/db") << c.what;
            }
        }
        EXPECT_EQ(reached, c.reached) << c.what;
    }
}

// Requests a server makes of its client while it handles a call.
class ServerRequestsTest : public GatewayServerTest {
protected:
    // The server's request `method` as the backend hands it over; the answer lands in `answer_`.
    void server_asks(const std::string& method, Json params = Json::object()) {
        // Cleared first so a test can tell whether this ask has been answered yet. The lambda
        // stores whatever outcome arrives, whether at once or later.
        answer_.reset();
        backend_.ask(ClientRequest{"everything", method, std::move(params)},
                     [this](ToolOutcome outcome) { answer_ = std::move(outcome); });
    }
    // Initializes the session with the given client capabilities under request id 1, then opens an
    // everything_echo call under id. The backend never completes that call, so the session keeps a
    // call in flight that a server's ask can be routed to.
    std::shared_ptr<RecordingReply> call_from(McpSession& session, int id, const Json& capabilities) {
        auto init = std::make_shared<RecordingReply>();
        server_->handle_request(session, request(1, "initialize", {{"capabilities", capabilities}}), init);
        auto reply = std::make_shared<RecordingReply>();
        server_->handle_request(session, request(id, "tools/call", {{"name", "everything_echo"}}), reply);
        return reply;
    }
    static Json response(const Json& id, Json result) {
        return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
    }

    // Empty until the gateway delivers either the client's answer or its own refusal back to the
    // server's ask.
    std::optional<ToolOutcome> answer_;
};

// Two sessions each hold a call, both under request id 1. The ask goes only to the session whose
// call started last.
TEST_F(ServerRequestsTest, TheClientOfTheNewestCallIsAskedAndItsAnswerGoesBack) {
    McpSession older;
    const auto first = call_from(older, 1, {{"sampling", Json::object()}});
    const auto newest = call_from(session_, 1, {{"sampling", Json::object()}});
    const Json params{{"messages", Json::array()}, {"maxTokens", 100}};
    server_asks("sampling/createMessage", params);
    EXPECT_TRUE(first->asked.empty());
    ASSERT_EQ(newest->asked.size(), 1u);
    const Json asked = newest->asked[0];
    EXPECT_EQ(asked["method"], "sampling/createMessage");
    EXPECT_EQ(asked["params"], params);
    // The request id the client sees is generated by the gateway. A string id cannot clash with
    // the numeric ids the server used.
    ASSERT_TRUE(asked["id"].is_string()) << "our own id, never the server's";
    EXPECT_FALSE(answer_.has_value()) << "answered before the client did";

    // An answer on another session, or under an unknown id, is not this one.
    server_->handle_notification(older, response(asked["id"], {{"model", "wrong"}}));
    server_->handle_notification(session_, response("orbitdesk-999", {{"model", "wrong"}}));
    EXPECT_FALSE(answer_.has_value());
    server_->handle_notification(session_, response(asked["id"], {{"model", "m"}}));
    ASSERT_TRUE(answer_.has_value());
    EXPECT_EQ(answer_->result, (Json{{"model", "m"}}));
    // A client's error goes back as it gave it.
    server_asks("sampling/createMessage");
    const Json error{{"code", -1}, {"message", "User rejected sampling request"}};
    server_->handle_notification(
        session_, Json{{"jsonrpc", "2.0"}, {"id", newest->asked.at(1)["id"]}, {"error", error}});
    ASSERT_TRUE(answer_.has_value());
    EXPECT_EQ(answer_->error, error);
}

// Each case opens a fresh session with a call in flight and closes it at the end, so the case's
// session is the only one an ask can go to.
TEST_F(ServerRequestsTest, OnlyAClientThatOffersWhatIsAskedIsAsked) {
    struct Case {
        const char* what;
        Json capabilities;
        std::string method;
        Json params;
        bool asked;
    };
    // An empty elicitation capability offers form mode, which also covers a request with no mode.
    // URL mode needs a url member in the capability, and a url-only client is not offered forms.
    const Json form{{"mode", "form"}, {"message", "m"}};
    const Json url{{"mode", "url"}, {"message", "m"}, {"url", "https://example.com"}, {"elicitationId", "e"}};
    const std::vector<Case> cases = {
        {"sampling", {{"sampling", Json::object()}}, "sampling/createMessage", Json::object(), true},
        {"no sampling", {{"elicitation", Json::object()}}, "sampling/createMessage", Json::object(), false},
        {"form by an empty capability", {{"elicitation", Json::object()}}, "elicitation/create", form, true},
        {"form without a mode",
         {{"elicitation", Json::object()}},
         "elicitation/create",
         {{"message", "m"}},
         true},
        {"url by an empty capability", {{"elicitation", Json::object()}}, "elicitation/create", url, false},
        {"url", {{"elicitation", {{"url", Json::object()}}}}, "elicitation/create", url, true},
        {"form of a url-only client",
         {{"elicitation", {{"url", Json::object()}}}},
         "elicitation/create",
         form,
         false},
        {"roots", {{"roots", Json::object()}}, "roots/list", Json::object(), true},
        {"no roots", Json::object(), "roots/list", Json::object(), false},
        {"anything else", {{"sampling", Json::object()}}, "tools/list", Json::object(), false},
    };
    int id = 0;
    for (const auto& c : cases) {
        McpSession session;
        const auto reply = call_from(session, ++id, c.capabilities);
        server_asks(c.method, c.params);
        EXPECT_EQ(reply->asked.size(), c.asked ? 1u : 0u) << c.what;
        // A refused ask never reaches the client, yet the server still gets kMethodNotFound
        // through its done handler.
        if (!c.asked) {
            ASSERT_TRUE(answer_.has_value()) << c.what << ": refused later, not at once";
            EXPECT_EQ(answer_->error["code"], mcp_error::kMethodNotFound) << c.what;
        }
        server_->close_session(session);
    }
}

TEST_F(ServerRequestsTest, NoRequestWaitsForeverOrPastItsBound) {
    // No call in flight: nobody to ask.
    server_asks("sampling/createMessage");
    ASSERT_TRUE(answer_.has_value());
    EXPECT_EQ(answer_->error["code"], mcp_error::kMethodNotFound);

    // A client whose stream is gone.
    const auto unreachable = call_from(session_, 1, {{"sampling", Json::object()}});
    // With the recorder marked unreachable the request cannot be delivered, so the server gets
    // kInternalError at once. Reachability is restored so the same session can take the asks
    // below.
    unreachable->reachable = false;
    server_asks("sampling/createMessage");
    ASSERT_TRUE(answer_.has_value());
    EXPECT_EQ(answer_->error["code"], mcp_error::kInternalError);
    unreachable->reachable = true;

    // At most kMaxAsksPerSession wait on one client; the next is refused at once.
    std::vector<std::optional<ToolOutcome>> answers(kMaxAsksPerSession + 1);
    // backend_.ask is called directly, one slot per ask, so that every outcome is kept. All asks
    // go to session_, which holds the only call in flight.
    for (auto& slot : answers) {
        backend_.ask(ClientRequest{"everything", "sampling/createMessage", Json::object()},
                     [&slot](ToolOutcome outcome) { slot = std::move(outcome); });
    }
    // Only kMaxAsksPerSession reach the client; the last slot was answered with kInternalError at
    // once.
    EXPECT_EQ(unreachable->asked.size(), kMaxAsksPerSession);
    ASSERT_TRUE(answers.back().has_value());
    EXPECT_EQ(answers.back()->error["code"], mcp_error::kInternalError);

    // Unanswered, they fail once the time is up...
    io_.run_for(std::chrono::seconds(2));
    for (std::size_t i = 0; i < kMaxAsksPerSession; ++i) {
        ASSERT_TRUE(answers[i].has_value()) << i;
        EXPECT_EQ(answers[i]->error["code"], mcp_error::kInternalError) << i;
    }
    // The timed-out asks have left session_.asks, so nothing waits on them any longer.
    EXPECT_TRUE(session_.asks.empty());

    // ...or when the session ends.
    McpSession leaving;
    call_from(leaving, 1, {{"sampling", Json::object()}});
    server_asks("sampling/createMessage");
    EXPECT_FALSE(answer_.has_value());
    // Closing the session that holds the newest call fails its pending ask with kInternalError.
    server_->close_session(leaving);
    ASSERT_TRUE(answer_.has_value());
    EXPECT_EQ(answer_->error["code"], mcp_error::kInternalError);
}

}  // namespace
}  // namespace orbitdesk::gateway
