#include <gtest/gtest.h>

#include <optional>

#include "../agent_servers/supervisor_harness.hpp"
#include "agent/gateway/mcp_server.hpp"

namespace orbitdesk::gateway {
namespace {

using agent::servers::test::fixture_launch;
using agent::servers::test::kEverythingServer;
using agent::servers::test::SupervisorHarness;
using std::chrono::milliseconds;

// What one client request got back: its notifications, then its one response.
class RecordingReply : public ReplyChannel {
public:
    std::vector<Json> notifications;
    std::vector<Json> asked;
    std::optional<Json> response;
    void notify(const Json& notification) override { notifications.push_back(notification); }
    bool ask(const Json& request_message) override {
        asked.push_back(request_message);
        return true;
    }
    void respond(const Json& response_message) override {
        EXPECT_FALSE(response.has_value()) << "answered twice: " << response_message.dump();
        response = response_message;
    }
};

Json request(const Json& id, const std::string& method, Json params = Json::object()) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

Json call(const Json& id, const std::string& tool, Json arguments, Json meta = nullptr) {
    Json params{{"name", tool}, {"arguments", std::move(arguments)}};
    if (!meta.is_null()) params["_meta"] = std::move(meta);
    return request(id, "tools/call", std::move(params));
}

std::string first_text(const Json& response) {
    return response["result"]["content"][0]["text"].get<std::string>();
}

// The gateway's MCP server over a supervisor running real servers, all on the harness's thread.
class GatewayOverServersTest : public ::testing::Test {
protected:
    GatewayOverServersTest() {
        server_ = std::make_unique<McpServer>(harness_.io(), harness_.supervisor(), builtin_,
                                              [this](const Json& event) { events_.push_back(event); });
        server_->on_notify([this](const Json& notification, const SessionFilter&) {
            if (notification["method"] == "notifications/tools/list_changed") ++list_changes_;
        });
    }
    ~GatewayOverServersTest() override {
        server_->close_session(session_);
        server_->close_session(other_session_);
        harness_.stop_all();
    }

    std::shared_ptr<RecordingReply> send(const Json& message, McpSession* session = nullptr) {
        auto reply = std::make_shared<RecordingReply>();
        server_->handle_request(session ? *session : session_, message, reply);
        return reply;
    }
    Json answer(const Json& message) {
        const auto reply = send(message);
        EXPECT_TRUE(harness_.run_until([&] { return reply->response.has_value(); })) << message.dump();
        return reply->response.value_or(Json());
    }
    std::vector<std::string> listed_names() {
        std::vector<std::string> names;
        const Json listed = answer(request(900, "tools/list"));
        for (const auto& tool : listed["result"]["tools"]) names.push_back(tool["name"]);
        EXPECT_FALSE(names.empty()) << listed.dump();
        return names;
    }
    bool lists(const std::string& name) {
        const auto names = listed_names();
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    void start_everything() {
        ASSERT_TRUE(std::filesystem::exists(kEverythingServer)) << "run script/bootstrap first";
        harness_.add_server("everything", Json{{"command", "node"}, {"args", {kEverythingServer.string()}}});
        ASSERT_TRUE(harness_.wait_status("everything", "RUNNING"));
    }
    void start_fixture(const std::string& id, std::vector<std::string> args) {
        harness_.add_server(id, fixture_launch(std::move(args)));
        ASSERT_TRUE(harness_.wait_status(id, "RUNNING"));
    }

    SupervisorHarness harness_;
    BuiltinTools builtin_{harness_.io(), [] { return BuiltinSettings{}; }};
    std::vector<Json> events_;
    int list_changes_ = 0;
    std::unique_ptr<McpServer> server_;
    McpSession session_;
    McpSession other_session_;
};

TEST_F(GatewayOverServersTest, ListsTheReferenceServersToolsUnderItsIdAndCallsEcho) {
    start_everything();
    const auto tools = answer(request(1, "tools/list"))["result"]["tools"];
    const Json served = harness_.server_record("everything")["tools"];
    ASSERT_FALSE(served.empty());
    // Every tool the server offers, under its prefixed name, title and description carried.
    for (const auto& tool : served) {
        const std::string name = "everything_" + tool["name"].get<std::string>();
        const auto listed = std::find_if(tools.begin(), tools.end(),
                                         [&](const Json& entry) { return entry["name"] == name; });
        ASSERT_NE(listed, tools.end()) << name << " missing from " << tools.dump();
        EXPECT_EQ((*listed)["description"], tool["description"]) << name;
        EXPECT_EQ((*listed)["inputSchema"], tool["inputSchema"]) << name;
        if (tool.contains("title")) {
            EXPECT_EQ((*listed)["title"], tool["title"]) << name;
        }
    }
    EXPECT_EQ(tools[0]["name"], "orbitdesk_create_file");

    const auto echoed = answer(call("call-1", "everything_echo", {{"message", "hi"}}));
    ASSERT_FALSE(echoed.contains("error")) << echoed.dump();
    EXPECT_EQ(echoed["id"], "call-1");
    EXPECT_EQ(first_text(echoed), "Echo: hi");
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0], (Json{{"server_id", "everything"},
                                {"call_tool", "echo"},
                                {"arguments", {{"message", "hi"}}},
                                {"result", echoed["result"]},
                                {"success", true}}));

    // The server's own refusal comes back as it gave it, and counts as a failed call.
    const auto refused = answer(call(2, "everything_get-sum", {{"a", "not a number"}}));
    EXPECT_EQ(refused.contains("error") || refused["result"].value("isError", false), true) << refused.dump();
    EXPECT_EQ(events_.back()["call_tool"], "get-sum");
    EXPECT_EQ(events_.back()["success"], false);
}

TEST_F(GatewayOverServersTest, CallsFromTwoSessionsWithTheSameIdsRunTogetherAndEachGetsItsOwnAnswer) {
    start_everything();
    // A slow call with progress stays in flight while the quick ones come and go.
    const auto slow = send(call(1, "everything_trigger-long-running-operation",
                                {{"duration", 20}, {"steps", 40}}, {{"progressToken", "client-token"}}));
    std::vector<std::pair<std::string, std::shared_ptr<RecordingReply>>> quick;
    for (McpSession* session : {&session_, &other_session_}) {
        const std::string who = session == &session_ ? "a" : "b";
        for (int id = 2; id <= 11; ++id) {
            const std::string message = who + std::to_string(id);
            quick.emplace_back(message, send(call(id, "everything_echo", {{"message", message}}), session));
        }
    }
    ASSERT_TRUE(harness_.run_until([&] {
        return std::all_of(quick.begin(), quick.end(),
                           [](const auto& entry) { return entry.second->response; });
    }));
    for (std::size_t i = 0; i < quick.size(); ++i) {
        const auto& [message, reply] = quick[i];
        EXPECT_EQ((*reply->response)["id"], static_cast<int>(i % 10) + 2) << message;
        EXPECT_EQ(first_text(*reply->response), "Echo: " + message);
    }
    EXPECT_FALSE(slow->response.has_value()) << "the slow call was answered before the quick ones";

    // Its progress comes back under the client's own token.
    ASSERT_TRUE(harness_.run_until([&] { return slow->notifications.size() >= 2; }));
    for (int step = 0; step < 2; ++step) {
        const auto& progress = slow->notifications[static_cast<std::size_t>(step)];
        EXPECT_EQ(progress["method"], "notifications/progress");
        EXPECT_EQ(progress["params"]["progressToken"], "client-token");
        EXPECT_EQ(progress["params"]["progress"], step + 1);
        EXPECT_EQ(progress["params"]["total"], 40);
    }

    // Cancelled by the client: answered at once, and no more progress afterwards.
    server_->handle_notification(
        session_,
        Json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 1}}}});
    ASSERT_TRUE(slow->response.has_value());
    EXPECT_EQ((*slow->response)["error"]["code"], mcp_error::kRequestCancelled);
    const auto seen = slow->notifications.size();
    harness_.run_for(milliseconds(1200));
    EXPECT_EQ(slow->notifications.size(), seen);
    EXPECT_EQ(events_.back()["call_tool"], "trigger-long-running-operation");
    EXPECT_EQ(events_.back()["success"], false);
}

TEST_F(GatewayOverServersTest, CancellationIsPassedOnToTheServer) {
    start_fixture("fixture", {"--slow-tool", "30000"});
    const auto slow = send(call("mine", "fixture_tool_1", Json::object()));
    ASSERT_TRUE(harness_.run_until([&] { return harness_.has_log("fixture", "fixture pid"); }));
    harness_.run_for(milliseconds(200));  // the request has reached the server
    server_->handle_notification(session_, Json{{"jsonrpc", "2.0"},
                                                {"method", "notifications/cancelled"},
                                                {"params", {{"requestId", "mine"}, {"reason", "user"}}}});
    ASSERT_TRUE(slow->response.has_value());
    EXPECT_EQ((*slow->response)["error"]["code"], mcp_error::kRequestCancelled);
    // The server hears of it under the id it was sent, not the client's.
    ASSERT_TRUE(harness_.run_until([&] { return harness_.has_log("fixture", "cancelled {"); }));
    EXPECT_FALSE(harness_.has_log("fixture", "\"mine\""));
}

TEST_F(GatewayOverServersTest, ACallToAServerThatDiesIsAnsweredAtOnceWithAnError) {
    start_fixture("fixture", {"--slow-tool", "60000"});
    const auto slow = send(call(1, "fixture_tool_1", Json::object()));
    ASSERT_TRUE(harness_.run_until([&] { return harness_.fixture_pid("fixture") > 0; }));
    harness_.run_for(milliseconds(200));
    const int changes_before = list_changes_;
    ASSERT_EQ(::kill(harness_.fixture_pid("fixture"), SIGKILL), 0);

    // Long before the tool would have answered, and far from the call's time limit.
    ASSERT_TRUE(harness_.run_until([&] { return slow->response.has_value(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(slow->response->contains("error")) << slow->response->dump();
    EXPECT_EQ(events_.back()["server_id"], "fixture");
    EXPECT_EQ(events_.back()["success"], false);
    EXPECT_TRUE(events_.back().contains("error"));

    // Its tools leave the list, and calling one by the old name is an error, not a hang.
    EXPECT_GT(list_changes_, changes_before);
    EXPECT_FALSE(lists("fixture_tool_0"));
    const auto late = answer(call(2, "fixture_tool_0", Json::object()));
    EXPECT_TRUE(late.contains("error")) << late.dump();
}

TEST_F(GatewayOverServersTest, TheListChangesWhenServersComeGoOrChangeTheirTools) {
    EXPECT_FALSE(lists("late_tool_0"));
    const int at_start = list_changes_;
    start_fixture("late", {"--relist-after", "300"});
    EXPECT_GT(list_changes_, at_start);
    EXPECT_TRUE(lists("late_tool_0"));
    EXPECT_TRUE(lists("late_tool_1"));

    // The server announces a new tool of its own.
    const int before_relist = list_changes_;
    ASSERT_TRUE(harness_.run_until([&] { return lists("late_tool_2"); }));
    EXPECT_GT(list_changes_, before_relist);
    EXPECT_EQ(first_text(answer(call(1, "late_tool_0", {{"text", "routed"}}))), R"({"text": "routed"})");

    const int before_removal = list_changes_;
    harness_.remove_server("late");
    ASSERT_TRUE(harness_.run_until([&] { return !lists("late_tool_0"); }));
    EXPECT_GT(list_changes_, before_removal);
}

// The reference server asks for sampling while it handles a call: the caller's client is asked
// under an id of ours and its answer reaches the server; a client that cannot answer is never asked
// and the call still ends.
TEST_F(GatewayOverServersTest, AServersSamplingRequestReachesTheCallersClientAndItsAnswerTheServer) {
    start_everything();
    answer(request(1, "initialize", {{"capabilities", {{"sampling", Json::object()}}}}));
    const auto reply = send(call(2, "everything_trigger-sampling-request", {{"prompt", "knock knock"}}));
    ASSERT_TRUE(harness_.run_until([&] { return !reply->asked.empty(); }));
    const Json asked = reply->asked[0];
    EXPECT_EQ(asked["method"], "sampling/createMessage");
    EXPECT_NE(asked["params"]["messages"][0]["content"]["text"].get<std::string>().find("knock knock"),
              std::string::npos)
        << asked.dump();
    server_->handle_notification(session_, Json{{"jsonrpc", "2.0"},
                                                {"id", asked["id"]},
                                                {"result",
                                                 {{"role", "assistant"},
                                                  {"content", {{"type", "text"}, {"text", "who is there"}}},
                                                  {"model", "test-model"},
                                                  {"stopReason", "endTurn"}}}});
    ASSERT_TRUE(harness_.run_until([&] { return reply->response.has_value(); }));
    EXPECT_NE(first_text(*reply->response).find("who is there"), std::string::npos)
        << reply->response->dump();

    send(request(3, "initialize", {{"capabilities", Json::object()}}), &other_session_);
    const auto refused =
        send(call(4, "everything_trigger-sampling-request", {{"prompt", "anyone?"}}), &other_session_);
    ASSERT_TRUE(harness_.run_until([&] { return refused->response.has_value(); }));
    EXPECT_TRUE(refused->asked.empty());
    const Json& result = (*refused->response)["result"];
    EXPECT_TRUE(refused->response->contains("error") || result.value("isError", false))
        << refused->response->dump();
}

}  // namespace
}  // namespace orbitdesk::gateway
