#include "agent/rpc_service.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>

#include <boost/asio/io_context.hpp>

#include "../support/temp_dir.hpp"

namespace orbitdesk::agent {
namespace {

using test::TempDir;

// The service without a socket: each client's frames land in a list. Both the serving loop and
// the storage loop are run by hand, so a test decides when a storage job gets to run.
class RpcServiceTest : public ::testing::Test {
protected:
    RpcServiceTest()
        : log_(std::make_shared<spdlog::logger>("rpc-test", std::make_shared<spdlog::sinks::null_sink_mt>())),
          store_(std::move(EdgeConfigStore::open(dir_.path(), log_)).value()),
          keys_(ApiKeyRegistry::accept_any_key()),
          vault_(serving_.get_executor(), dir_.path(), false, log_),
          secrets_(serving_, vault_, std::chrono::milliseconds(0), log_),
          service_(*store_, keys_, access_token_, vault_, secrets_, log_, serving_.get_executor(),
                   storage_.get_executor()) {}

    ClientId connect(std::vector<Json>& inbox) {
        return service_.add_client(
            [&inbox](std::string text, FrameKind) { inbox.push_back(Json::parse(text)); });
    }
    void send(ClientId client, const Json& request, ReadMore read_more = {}) {
        service_.handle_message(client, request.dump(), std::move(read_more));
    }
    void login(ClientId client, const std::string& key) {
        send(client,
             Json{{"jsonrpc", "2.0"}, {"id", "l"}, {"method", "login"}, {"params", {{"apiKey", key}}}});
    }
    static Json rename(const std::string& id, const std::string& name) {
        return Json{
            {"jsonrpc", "2.0"}, {"id", id}, {"method", "update_edge_config"}, {"params", {{"name", name}}}};
    }
    // Runs every queued storage job, then hands their outcomes back on the serving loop.
    void run_storage_then_serving() {
        storage_.restart();
        storage_.run();
        serving_.restart();
        serving_.run();
    }
    static std::vector<std::string> kinds(const std::vector<Json>& inbox) {
        std::vector<std::string> out;
        for (const auto& message : inbox) {
            out.push_back(message.contains("id") ? "response " + message["id"].get<std::string>()
                                                 : message["params"]["type"].get<std::string>());
        }
        return out;
    }
    static Json last_config(const std::vector<Json>& inbox) {
        for (auto message = inbox.rbegin(); message != inbox.rend(); ++message) {
            if (!message->contains("id") && (*message)["params"]["type"] == "edge:config_update") {
                return (*message)["params"]["payload"];
            }
        }
        return nullptr;
    }

    TempDir dir_;
    boost::asio::io_context serving_;
    boost::asio::io_context storage_;
    std::shared_ptr<spdlog::logger> log_;
    std::unique_ptr<EdgeConfigStore> store_;
    ApiKeyRegistry keys_;
    McpAccessToken access_token_;
    SecretVault vault_;
    ServerSecrets secrets_;
    RpcService service_;
};

TEST_F(RpcServiceTest, SignInAnswersFirstThenAuthThenConfiguration) {
    std::vector<Json> inbox;
    login(connect(inbox), "key-1");
    EXPECT_EQ(kinds(inbox), (std::vector<std::string>{"response l", "auth_success", "edge:config_update"}));
}

TEST_F(RpcServiceTest, StatusIsOnlineWhileAnyClientIsSignedIn) {
    std::vector<Json> first_inbox;
    std::vector<Json> second_inbox;
    const auto first = connect(first_inbox);
    const auto second = connect(second_inbox);

    login(first, "key-1");
    EXPECT_EQ(last_config(first_inbox)["status"], "ONLINE");
    login(second, "key-2");
    second_inbox.clear();
    service_.remove_client(first);
    EXPECT_TRUE(second_inbox.empty()) << "the status did not change, so nothing is pushed";

    // A refused key signs that client out; the status is runtime state, never saved.
    send(second, rename("r", "Renamed"));
    run_storage_then_serving();
    EXPECT_EQ(last_config(second_inbox)["status"], "ONLINE");
    EXPECT_EQ(store_->record()["status"], "OFFLINE");
    login(second, "");
    EXPECT_EQ(service_.signed_in_count(), 0u);
    std::vector<Json> third_inbox;
    login(connect(third_inbox), "key-3");
    EXPECT_EQ(last_config(third_inbox)["name"], "Renamed");
}

TEST_F(RpcServiceTest, ConfigurationPushGoesOnlyToSignedInClients) {
    std::vector<Json> signed_in_inbox;
    std::vector<Json> anonymous_inbox;
    const auto signed_in = connect(signed_in_inbox);
    connect(anonymous_inbox);
    login(signed_in, "key-1");
    signed_in_inbox.clear();
    send(signed_in, rename("u", "N"));
    run_storage_then_serving();
    EXPECT_EQ(kinds(signed_in_inbox), (std::vector<std::string>{"response u", "edge:config_update"}));
    EXPECT_TRUE(anonymous_inbox.empty());
}

// While one client's change waits for the disk, every other client is served; that client's next
// frame is not read until its change is answered, so its replies and pushes stay in order.
TEST_F(RpcServiceTest, StorageWaitsOffTheServingThreadAndKeepsEachClientsOrder) {
    std::vector<Json> editor_inbox;
    std::vector<Json> other_inbox;
    const auto editor = connect(editor_inbox);
    const auto other = connect(other_inbox);
    login(editor, "key-1");
    login(other, "key-2");
    editor_inbox.clear();
    other_inbox.clear();

    int editor_reads = 0;
    send(editor, rename("u1", "First"), [&] { ++editor_reads; });
    send(other, rename("u2", "Second"), [] {});
    EXPECT_TRUE(editor_inbox.empty());
    EXPECT_EQ(editor_reads, 0) << "the editor's next frame was read before its change was answered";

    int other_reads = 0;
    send(other, Json{{"jsonrpc", "2.0"}, {"id", "p"}, {"method", "ping"}}, [&] { ++other_reads; });
    EXPECT_EQ(kinds(other_inbox), std::vector<std::string>{"response p"}) << "a ping waited for the disk";
    EXPECT_EQ(other_reads, 1);
    EXPECT_NE(store_->record()["name"], "First") << "the change ran on the serving thread";

    run_storage_then_serving();
    EXPECT_EQ(editor_reads, 1);
    EXPECT_EQ(kinds(editor_inbox),
              (std::vector<std::string>{"response u1", "edge:config_update", "edge:config_update"}));
    EXPECT_EQ(editor_inbox[1]["params"]["payload"]["name"], "First");
    EXPECT_EQ(last_config(editor_inbox)["name"], "Second");
    EXPECT_EQ(last_config(other_inbox)["name"], "Second");
    EXPECT_EQ(store_->record()["name"], "Second");
}

TEST_F(RpcServiceTest, ClientThatLeavesWhileItsChangeIsStoredGetsNothingAndOthersStillDo) {
    std::vector<Json> leaving_inbox;
    std::vector<Json> staying_inbox;
    const auto leaving = connect(leaving_inbox);
    const auto staying = connect(staying_inbox);
    login(leaving, "key-1");
    login(staying, "key-2");
    leaving_inbox.clear();
    staying_inbox.clear();
    send(leaving, rename("u", "Saved anyway"));
    service_.remove_client(leaving);
    run_storage_then_serving();
    EXPECT_TRUE(leaving_inbox.empty());
    EXPECT_EQ(last_config(staying_inbox)["name"], "Saved anyway");
}

TEST_F(RpcServiceTest, ALogEntryTooLargeToSendGoesAsANoteOfItsServer) {
    std::vector<std::size_t> frame_bytes;
    std::vector<Json> inbox;
    const ClientId client = service_.add_client([&](std::string text, FrameKind) {
        frame_bytes.push_back(text.size());
        inbox.push_back(Json::parse(text));
    });
    login(client, "key-1");
    const std::size_t frames_before = inbox.size();
    service_.publish_log(servers::LogEntry{
        1, Json{{"server_id", "loud"}, {"logger", "stderr"}, {"message", std::string(kMaxPushBytes, 'x')}}});
    service_.publish_log(servers::LogEntry{2, Json{{"server_id", "loud"}, {"message", "small"}}});
    ASSERT_EQ(inbox.size(), frames_before + 2);
    const Json& note = inbox[frames_before]["params"]["payload"];
    EXPECT_EQ(note["server_id"], "loud");
    EXPECT_EQ(note["level"], "warning");
    EXPECT_NE(note["message"].get<std::string>().find("too large to send"), std::string::npos);
    EXPECT_LT(frame_bytes[frames_before], 1024u);
    EXPECT_EQ(inbox[frames_before + 1]["params"]["payload"]["message"], "small");
}

}  // namespace
}  // namespace orbitdesk::agent
