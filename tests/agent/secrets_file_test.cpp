#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "../support/temp_dir.hpp"
#include "agent/mcp_access_token.hpp"
#include "agent/secret_store.hpp"
#include "agent/secret_vault.hpp"

namespace orbitdesk::agent {
namespace {

namespace fs = std::filesystem;

// A write of the secrets file cut short by SIGKILL leaves its temporary file. The agent removes
// it when it opens its store at start; anyone else reading the file meanwhile (a second store on
// the same file) must leave a write in progress alone.
TEST(SecretsFileTest, OnlyTheAgentsOpeningRemovesLeftoverTemporaries) {
    test::TempDir dir;
    const auto temporary = dir.path() / ".secrets.json.0123456789abcdef.tmp";
    std::ofstream(temporary) << "{}";

    auto reader = open_secrets_file(dir.path() / kSecretsFileName);
    const auto nothing = reader->lookup(agent_secret_attributes(kMcpAccessTokenKind));
    ASSERT_TRUE(nothing) << nothing.error();
    EXPECT_FALSE(nothing.value());
    EXPECT_TRUE(fs::exists(temporary)) << "a reader removed a writer's temporary file";

    boost::asio::io_context serving;
    const auto keep_serving = boost::asio::make_work_guard(serving);  // the answer comes from another thread
    SecretVault vault(
        serving.get_executor(), dir.path(), false,
        std::make_shared<spdlog::logger>("vault-test", std::make_shared<spdlog::sinks::null_sink_mt>()));
    bool opened = false;
    vault.open({}, {}, [&](VaultOpened result) {
        opened = true;
        EXPECT_TRUE(result.in_file);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!opened && std::chrono::steady_clock::now() < deadline)
        serving.run_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(opened);
    EXPECT_FALSE(fs::exists(temporary)) << "the agent's start left a write's remains";
}

}  // namespace
}  // namespace orbitdesk::agent
