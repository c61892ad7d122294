#include "agent/servers/json_rpc_peer.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace orbitdesk::agent::servers {
namespace {

using std::chrono::milliseconds;

struct PeerFixture : ::testing::Test {
    boost::asio::io_context io;
    std::vector<Json> sent;
    std::shared_ptr<JsonRpcPeer> peer = std::make_shared<JsonRpcPeer>(
        io.get_executor(), [this](std::string text) { sent.push_back(Json::parse(text)); });

    void run_for(milliseconds duration) {
        io.restart();
        io.run_for(duration);
    }
};

TEST_F(PeerFixture, AnswersAreMatchedToTheirRequestsByIdInAnyOrder) {
    std::vector<std::string> order;
    peer->request("first", Json{{"a", 1}}, milliseconds(1000),
                  [&](RpcOutcome outcome) { order.push_back("first:" + outcome.result.dump()); });
    peer->request("second", nullptr, milliseconds(1000),
                  [&](RpcOutcome outcome) { order.push_back("second:" + outcome.error_text()); });
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "first"}, {"params", {{"a", 1}}}}));
    EXPECT_FALSE(sent[1].contains("params"));

    EXPECT_EQ(peer->handle_text(R"({"jsonrpc":"2.0","id":2,"error":{"code":-5,"message":"nope"}})"),
              JsonRpcPeer::Incoming::kHandled);
    EXPECT_EQ(peer->handle_text(R"({"jsonrpc":"2.0","id":1,"result":{"ok":true}})"),
              JsonRpcPeer::Incoming::kHandled);
    // A second answer to the same id, and answers to ids never used, change nothing.
    peer->handle_text(R"({"jsonrpc":"2.0","id":1,"result":{"ok":false}})");
    peer->handle_text(R"({"jsonrpc":"2.0","id":"1","result":{}})");
    EXPECT_EQ(order, (std::vector<std::string>{"second:nope (code -5)", "first:{\"ok\":true}"}));
    EXPECT_EQ(peer->pending_count(), 0u);
}

TEST_F(PeerFixture, RequestWithoutAnswerTimesOutOnceAndALateAnswerIsIgnored) {
    int calls = 0;
    RpcOutcome seen;
    peer->request("slow", nullptr, milliseconds(30), [&](RpcOutcome outcome) {
        ++calls;
        seen = std::move(outcome);
    });
    run_for(milliseconds(100));
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(seen.error["code"], jsonrpc_code::kTimedOut);
    peer->handle_text(R"({"jsonrpc":"2.0","id":1,"result":{}})");
    EXPECT_EQ(calls, 1);
}

TEST_F(PeerFixture, RequestsFromThePeerAreAnsweredWithTheirOwnId) {
    peer->on_request("ping", [](const Json&) { return RpcOutcome::success(Json::object()); });
    peer->on_request("boom", [](const Json&) -> RpcOutcome { throw std::runtime_error("handler broke"); });
    peer->handle_text(R"({"jsonrpc":"2.0","id":"abc","method":"ping"})");
    peer->handle_text(R"({"jsonrpc":"2.0","id":7,"method":"unknown/thing","params":{}})");
    peer->handle_text(R"({"jsonrpc":"2.0","id":8,"method":"boom"})");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], (Json{{"jsonrpc", "2.0"}, {"id", "abc"}, {"result", Json::object()}}));
    EXPECT_EQ(sent[1]["id"], 7);
    EXPECT_EQ(sent[1]["error"]["code"], jsonrpc_code::kMethodNotFound);
    EXPECT_EQ(sent[2]["error"]["code"], jsonrpc_code::kInternalError);
    EXPECT_EQ(sent[2]["error"]["message"], "handler broke");
}

TEST_F(PeerFixture, DeferredRequestsAreAnsweredOnceWhenTheirAnswerComesAndAreBounded) {
    std::vector<JsonRpcPeer::Answer> waiting;
    peer->on_deferred_request(
        "ask", [&](const Json&, JsonRpcPeer::Answer answer) { waiting.push_back(std::move(answer)); });
    for (std::size_t i = 0; i <= JsonRpcPeer::kMaxDeferredRequests; ++i) {
        peer->handle_text(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ask"})");
    }
    // The one past the bound is refused at once; the others wait.
    EXPECT_EQ(waiting.size(), JsonRpcPeer::kMaxDeferredRequests);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["id"], JsonRpcPeer::kMaxDeferredRequests);
    EXPECT_EQ(sent[0]["error"]["code"], jsonrpc_code::kInternalError);

    waiting[3](RpcOutcome::success(Json{{"n", 3}}));
    waiting[3](RpcOutcome::success(Json{{"n", 33}}));  // a second answer is dropped
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], (Json{{"jsonrpc", "2.0"}, {"id", 3}, {"result", {{"n", 3}}}}));
    // An answer frees its place for the next request.
    peer->handle_text(R"({"jsonrpc":"2.0","id":"again","method":"ask"})");
    EXPECT_EQ(waiting.size(), JsonRpcPeer::kMaxDeferredRequests + 1);
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(PeerFixture, NotificationsGoToTheirHandlerOrTheFallbackAndAreNeverAnswered) {
    Json seen;
    std::string other;
    peer->on_notification("notifications/message", [&](const Json& params) { seen = params; });
    peer->on_other_notification([&](const std::string& method, const Json&) { other = method; });
    peer->handle_text(R"({"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info"}})");
    peer->handle_text(R"({"jsonrpc":"2.0","method":"notifications/else"})");
    EXPECT_EQ(seen, (Json{{"level", "info"}}));
    EXPECT_EQ(other, "notifications/else");
    EXPECT_TRUE(sent.empty());
}

TEST_F(PeerFixture, TextThatIsNotJsonRpcIsLeftToTheCaller) {
    for (const char* text :
         {"hello", "[1,2]", R"({"id":1,"result":{}})", R"({"jsonrpc":"1.0","id":1,"result":{}})",
          R"({"jsonrpc":"2.0"})", "{\"jsonrpc\":\"2.0\",\"id\":1,"}) {
        EXPECT_EQ(peer->handle_text(text), JsonRpcPeer::Incoming::kNotJsonRpc) << text;
    }
}

TEST_F(PeerFixture, CloseFailsWhatIsPendingAndLaterRequestsFailWithoutBeingSent) {
    std::vector<int> codes;
    peer->request("a", nullptr, milliseconds(1000), [&](RpcOutcome o) { codes.push_back(o.error["code"]); });
    peer->close("gone");
    EXPECT_EQ(codes, std::vector<int>{jsonrpc_code::kPeerClosed});
    peer->request("b", nullptr, milliseconds(1000), [&](RpcOutcome o) { codes.push_back(o.error["code"]); });
    EXPECT_EQ(codes.size(), 1u);  // answered later, never from inside request()
    run_for(milliseconds(20));
    EXPECT_EQ(codes.size(), 2u);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(PeerFixture, ForgottenRequestNeverCallsBack) {
    bool called = false;
    const auto id = peer->request("a", nullptr, milliseconds(20), [&](RpcOutcome) { called = true; });
    EXPECT_TRUE(peer->forget(id));
    EXPECT_FALSE(peer->forget(id));
    peer->handle_text(R"({"jsonrpc":"2.0","id":1,"result":{}})");
    run_for(milliseconds(60));
    EXPECT_FALSE(called);
}

TEST_F(PeerFixture, AResultBesideANullErrorIsASuccess) {
    RpcOutcome seen = RpcOutcome::failure(0, "not answered");
    peer->request("a", nullptr, milliseconds(1000), [&](RpcOutcome outcome) { seen = std::move(outcome); });
    peer->handle_text(R"({"jsonrpc":"2.0","id":1,"result":{"ok":true},"error":null})");
    EXPECT_FALSE(seen.failed()) << seen.error_text();
    EXPECT_EQ(seen.result, (Json{{"ok", true}}));
}

// Text of a notification whose params nest `depth` levels below the message itself.
std::string notification_nested(int depth) {
    std::string text = R"({"jsonrpc":"2.0","method":"deep","params":)";
    for (int level = 0; level < depth; ++level) text += "{\"a\":";
    text += "1";
    text.append(static_cast<std::size_t>(depth), '}');
    return text + "}";
}

TEST_F(PeerFixture, MessagesDeeperThanTheJsonLimitAreRefusedUnread) {
    struct Case {
        int params_depth;  // the message adds one level
        JsonRpcPeer::Incoming expected;
    };
    int delivered = 0;
    peer->on_notification("deep", [&](const Json&) { ++delivered; });
    for (const Case& c :
         {Case{62, JsonRpcPeer::Incoming::kHandled}, Case{64, JsonRpcPeer::Incoming::kTooDeep},
          Case{10'000, JsonRpcPeer::Incoming::kTooDeep}, Case{60'000, JsonRpcPeer::Incoming::kTooDeep}}) {
        const int before = delivered;
        EXPECT_EQ(peer->handle_text(notification_nested(c.params_depth)), c.expected) << c.params_depth;
        EXPECT_EQ(delivered - before, c.expected == JsonRpcPeer::Incoming::kHandled ? 1 : 0)
            << c.params_depth;
    }
}

}  // namespace
}  // namespace orbitdesk::agent::servers
