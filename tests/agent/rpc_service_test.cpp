#include "agent/rpc_service.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>

#include "../support/temp_dir.hpp"

namespace orbitdesk::agent {
namespace {

using test::TempDir;

// The service without a socket: each client's frames land in a list.
class RpcServiceTest : public ::testing::Test {
protected:
    RpcServiceTest()
        : log_(std::make_shared<spdlog::logger>("rpc-test", std::make_shared<spdlog::sinks::null_sink_mt>())),
          store_(std::move(EdgeConfigStore::open(dir_.path(), log_)).value()),
          keys_(ApiKeyRegistry::accept_any_key()),
          service_(*store_, keys_, log_) {}

    ClientId connect(std::vector<Json>& inbox) {
        return service_.add_client([&inbox](std::string text) { inbox.push_back(Json::parse(text)); });
    }
    void login(ClientId client, const std::string& key) {
        service_.handle_message(
            client,
            Json{{"jsonrpc", "2.0"}, {"id", "l"}, {"method", "login"}, {"params", {{"apiKey", key}}}}.dump());
    }
    static std::vector<std::string> kinds(const std::vector<Json>& inbox) {
        std::vector<std::string> out;
        for (const auto& message : inbox) {
            out.push_back(message.contains("id") ? "response" : message["params"]["type"].get<std::string>());
        }
        return out;
    }

    TempDir dir_;
    std::shared_ptr<spdlog::logger> log_;
    std::unique_ptr<EdgeConfigStore> store_;
    ApiKeyRegistry keys_;
    RpcService service_;
};

TEST_F(RpcServiceTest, SignInAnswersFirstThenAuthThenConfiguration) {
    std::vector<Json> inbox;
    login(connect(inbox), "key-1");
    EXPECT_EQ(kinds(inbox), (std::vector<std::string>{"response", "auth_success", "edge:config_update"}));
}

TEST_F(RpcServiceTest, StatusIsOnlineWhileAnyClientIsSignedIn) {
    std::vector<Json> first_inbox;
    std::vector<Json> second_inbox;
    const auto first = connect(first_inbox);
    const auto second = connect(second_inbox);
    EXPECT_EQ(store_->record()["status"], "OFFLINE");

    login(first, "key-1");
    EXPECT_EQ(store_->record()["status"], "ONLINE");
    login(second, "key-2");
    service_.remove_client(first);
    EXPECT_EQ(store_->record()["status"], "ONLINE");

    // A refused key signs that client out.
    login(second, "");
    EXPECT_EQ(service_.signed_in_count(), 0u);
    EXPECT_EQ(store_->record()["status"], "OFFLINE");
}

TEST_F(RpcServiceTest, ConfigurationPushGoesOnlyToSignedInClients) {
    std::vector<Json> signed_in_inbox;
    std::vector<Json> anonymous_inbox;
    const auto signed_in = connect(signed_in_inbox);
    connect(anonymous_inbox);
    login(signed_in, "key-1");
    signed_in_inbox.clear();
    service_.handle_message(
        signed_in, R"({"jsonrpc":"2.0","id":1,"method":"update_edge_config","params":{"name":"N"}})");
    EXPECT_EQ(kinds(signed_in_inbox), (std::vector<std::string>{"response", "edge:config_update"}));
    EXPECT_TRUE(anonymous_inbox.empty());
}

}  // namespace
}  // namespace orbitdesk::agent
