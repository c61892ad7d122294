#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "agent/gateway/mcp_server.hpp"

namespace orbitdesk::gateway {
namespace {

// Servers held in memory: calls wait until the test answers, fails or crashes them.
class FakeBackend : public ToolBackend {
public:
    struct Call {
        ToolCall call;
        ProgressHandler on_progress;
        DoneHandler done;
        bool withdrawn = false;
    };

    std::vector<ServerTools> servers;
    std::vector<std::shared_ptr<Call>> calls;
    std::function<void()> changed;

    [[nodiscard]] std::vector<ServerTools> running_tools() const override { return servers; }
    CancelCall call_tool(ToolCall call, ProgressHandler on_progress, DoneHandler done) override {
        auto entry = std::make_shared<Call>(Call{std::move(call), std::move(on_progress), std::move(done)});
        calls.push_back(entry);
        return [entry] { entry->withdrawn = true; };
    }
    void on_tools_changed(std::function<void()> listener) override { changed = std::move(listener); }

    // A crash: every call still open fails, as the supervisor reports a server that exited.
    void crash(const std::string& server_id) {
        std::erase_if(servers, [&](const ServerTools& s) { return s.server_id == server_id; });
        for (auto& call : calls) {
            if (call->call.server_id == server_id && !call->withdrawn && call->done) {
                std::exchange(call->done,
                              nullptr)(ToolOutcome::failure(-32000, "Server " + server_id + " exited"));
            }
        }
        if (changed) changed();
    }
};

class RecordingReply : public ReplyChannel {
public:
    std::vector<Json> notifications;
    std::vector<Json> responses;
    void notify(const Json& notification) override { notifications.push_back(notification); }
    void respond(const Json& response) override { responses.push_back(response); }
};

Json tool(const std::string& name) {
    return Json{{"name", name}, {"description", name + " tool"}, {"inputSchema", {{"type", "object"}}}};
}

Json request(int id, const std::string& method, Json params = Json::object()) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

class GatewayServerTest : public ::testing::Test {
protected:
    GatewayServerTest() {
        backend_.servers = {{"everything", {tool("echo"), tool("get-sum")}},
                            {"other.server", {tool("echo")}}};
        server_ = std::make_unique<McpServer>(
            io_, backend_, builtin_, [this](const Json& event) { events_.push_back(event); },
            GatewayOptions{std::chrono::milliseconds(300)});
    }

    std::shared_ptr<RecordingReply> send(const Json& message) {
        auto reply = std::make_shared<RecordingReply>();
        server_->handle_request(session_, message, reply);
        return reply;
    }

    boost::asio::io_context io_;
    FakeBackend backend_;
    BuiltinTools builtin_{io_, [] { return BuiltinSettings{}; }};
    std::vector<Json> events_;
    std::unique_ptr<McpServer> server_;
    McpSession session_;
};

TEST_F(GatewayServerTest, ListsEveryRunningServersToolsUnderRoutedNames) {
    const auto reply = send(request(1, "tools/list"));
    ASSERT_EQ(reply->responses.size(), 1u);
    std::vector<std::string> names;
    for (const auto& listed : reply->responses[0]["result"]["tools"]) names.push_back(listed["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"orbitdesk_create_file", "orbitdesk_modify_file",
                                               "orbitdesk_execute_shell", "everything_echo",
                                               "everything_get-sum", "other-server_echo"}));
    EXPECT_EQ(reply->responses[0]["result"]["tools"][3]["description"], "echo tool");

    // Routed by the map, not by splitting the name: "other-server_echo" reaches "other.server".
    send(request(2, "tools/call", {{"name", "other-server_echo"}, {"arguments", {{"message", "hi"}}}}));
    ASSERT_EQ(backend_.calls.size(), 1u);
    EXPECT_EQ(backend_.calls[0]->call.server_id, "other.server");
    EXPECT_EQ(backend_.calls[0]->call.tool, "echo");
    EXPECT_EQ(backend_.calls[0]->call.arguments, (Json{{"message", "hi"}}));

    const auto unknown = send(request(3, "tools/call", {{"name", "everything"}}));
    EXPECT_EQ(unknown->responses.at(0)["error"]["code"], mcp_error::kInvalidParams);
}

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
    backend_.calls[2]->done(ToolOutcome::success(result));
    backend_.calls[0]->done(
        ToolOutcome{nullptr, Json{{"code", -32602}, {"message", "bad"}, {"data", {{"why", 1}}}}});
    EXPECT_EQ(replies[2]->responses.at(0), (Json{{"jsonrpc", "2.0"}, {"id", 3}, {"result", result}}));
    EXPECT_EQ(replies[0]->responses.at(0)["error"],
              (Json{{"code", -32602}, {"message", "bad"}, {"data", {{"why", 1}}}}));
    EXPECT_TRUE(replies[1]->responses.empty());

    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[0], (Json{{"server_id", "everything"},
                                {"call_tool", "echo"},
                                {"arguments", {{"message", "3"}}},
                                {"result", result},
                                {"success", true}}));
    EXPECT_EQ(events_[1]["success"], false);
    EXPECT_EQ(events_[1]["error"]["message"], "bad");
    EXPECT_FALSE(events_[1].contains("result"));
}

TEST_F(GatewayServerTest, ProgressIsRelayedWithTheClientsToken) {
    const auto reply = send(
        request(7, "tools/call", {{"name", "everything_echo"}, {"_meta", {{"progressToken", "tok-1"}}}}));
    ASSERT_TRUE(backend_.calls.at(0)->call.wants_progress);
    backend_.calls[0]->on_progress(Json{{"progress", 1}, {"total", 2}});
    ASSERT_EQ(reply->notifications.size(), 1u);
    EXPECT_EQ(reply->notifications[0],
              (Json{{"jsonrpc", "2.0"},
                    {"method", "notifications/progress"},
                    {"params", {{"progress", 1}, {"total", 2}, {"progressToken", "tok-1"}}}}));
}

TEST_F(GatewayServerTest, CancellationAndTimeOutWithdrawTheCall) {
    const auto cancelled = send(request(1, "tools/call", {{"name", "everything_echo"}}));
    server_->handle_notification(session_, Json{{"jsonrpc", "2.0"},
                                                {"method", "notifications/cancelled"},
                                                {"params", {{"requestId", 1}, {"reason", "user"}}}});
    EXPECT_TRUE(backend_.calls[0]->withdrawn);
    EXPECT_EQ(cancelled->responses.at(0)["error"]["code"], mcp_error::kRequestCancelled);
    // A late answer from the server changes nothing.
    backend_.calls[0]->done(ToolOutcome::success(Json::object()));
    EXPECT_EQ(cancelled->responses.size(), 1u);

    const auto timed_out = send(request(2, "tools/call", {{"name", "everything_get-sum"}}));
    const auto started = std::chrono::steady_clock::now();
    io_.run_for(std::chrono::seconds(2));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_TRUE(backend_.calls[1]->withdrawn);
    EXPECT_EQ(timed_out->responses.at(0)["error"]["code"], mcp_error::kRequestTimeout);
    EXPECT_EQ(events_.back()["success"], false);
    EXPECT_TRUE(session_.calls.empty());
}

TEST_F(GatewayServerTest, ACrashedServerFailsItsCallsAndLeavesTheList) {
    bool list_changed = false;
    server_->on_tools_list_changed([&] { list_changed = true; });
    const auto reply = send(request(1, "tools/call", {{"name", "everything_echo"}}));
    backend_.crash("everything");
    EXPECT_TRUE(list_changed);
    EXPECT_EQ(reply->responses.at(0)["error"]["message"], "Server everything exited");
    const auto listed = send(request(2, "tools/list"))->responses.at(0)["result"]["tools"];
    for (const auto& entry : listed)
        EXPECT_FALSE(entry["name"].get<std::string>().starts_with("everything_"));
    EXPECT_EQ(send(request(3, "tools/call", {{"name", "everything_echo"}}))->responses.at(0)["error"]["code"],
              mcp_error::kInvalidParams);
}

TEST_F(GatewayServerTest, EndingTheSessionWithdrawsItsCalls) {
    const auto reply = send(request(1, "tools/call", {{"name", "everything_echo"}}));
    server_->close_session(session_);
    EXPECT_TRUE(backend_.calls[0]->withdrawn);
    EXPECT_EQ(reply->responses.size(), 1u);
}

TEST_F(GatewayServerTest, EventsCutBigValuesButAnswersCarryThemWhole) {
    const std::string big(100 * 1024, 'a');
    const auto reply =
        send(request(1, "tools/call", {{"name", "everything_echo"}, {"arguments", {{"message", big}}}}));
    const Json result{{"content", Json::array({{{"type", "text"}, {"text", big}}})}};
    backend_.calls[0]->done(ToolOutcome::success(result));
    EXPECT_EQ(reply->responses.at(0)["result"], result);
    ASSERT_EQ(events_.size(), 1u);
    for (const char* field : {"arguments", "result"}) {
        ASSERT_TRUE(events_[0][field].is_string()) << field;
        EXPECT_LT(events_[0][field].get<std::string>().size(), kMaxEventValueBytes + 100) << field;
        EXPECT_NE(events_[0][field].get<std::string>().find("[cut: "), std::string::npos) << field;
    }
    EXPECT_EQ(value_for_event(Json{{"small", 1}}), (Json{{"small", 1}}));
}

TEST_F(GatewayServerTest, InitializeAnswersTheVersionTheClientSpeaksOrTheNewest) {
    for (const auto& [asked, answered] :
         std::vector<std::pair<std::string, std::string>>{{"2025-11-25", "2025-11-25"},
                                                          {"2025-06-18", "2025-06-18"},
                                                          {"2025-03-26", "2025-03-26"},
                                                          {"2024-11-05", "2025-11-25"}}) {
        const auto reply = send(request(1, "initialize", {{"protocolVersion", asked}}));
        EXPECT_EQ(reply->responses.at(0)["result"]["protocolVersion"], answered) << asked;
    }
}

}  // namespace
}  // namespace orbitdesk::gateway
