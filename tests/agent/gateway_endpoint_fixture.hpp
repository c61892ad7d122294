#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "../support/temp_dir.hpp"
#include "http_test_client.hpp"
#include "running_agent.hpp"
#include "ws_test_client.hpp"

namespace orbitdesk::agent {

inline constexpr const char* kKey = "gateway-test-key-0123456789";

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A real agent on a free port, an app link signed in on demand, and the servers it is given.
class GatewayEndpointTest : public ::testing::Test {
protected:
    using TempDir = test::TempDir;

    GatewayEndpointTest() : agent_(make_options()) {}
    // With the endpoint's lists cut into pages of this many entries.
    explicit GatewayEndpointTest(std::size_t list_page_size) : agent_(make_options(list_page_size)) {}

    AgentOptions make_options(std::size_t list_page_size = gateway::GatewayOptions{}.list_page_size) {
        auto options = options_for(dir_.path() / "data");
        options.shell_limits.time_limit = std::chrono::milliseconds(1500);
        options.shell_limits.output_cap = 4096;
        options.servers.quiet_period = std::chrono::milliseconds(20);
        options.servers.push_coalescing = std::chrono::milliseconds(50);
        options.gateway.list_page_size = list_page_size;
        return options;
    }

    // An app link signed in with kKey: while it is, the access token opens the MCP endpoint.
    WsTestClient& app() {
        if (!app_) {
            app_ = std::make_unique<WsTestClient>(agent_.port());
            EXPECT_EQ(
                app_->call("login", {{"apiKey", kKey}, {"apiUrl", "api.example.test"}})["result"]["status"],
                "success");
            app_->wait_for_event("edge:config_update");
        }
        return *app_;
    }

    // The endpoint's access token, as the app reads it.
    std::string token() {
        const auto access = app().call("get_mcp_access");
        EXPECT_EQ(access["result"]["status"], "success") << access.dump();
        return access["result"]["token"].get<std::string>();
    }

    void configure(const TestJson& fields) {
        EXPECT_EQ(app().call("update_edge_config", fields)["result"]["status"], "success");
        app().wait_for_event("edge:config_update");
    }

    // Waits for the record pushed to the app to show this server RUNNING.
    void wait_running(const std::string& server_id) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto record = app().wait_for_event("edge:config_update");
            if (server_status(record, server_id) == "RUNNING") return;
        }
        FAIL() << server_id << " did not reach RUNNING";
    }

    std::filesystem::path workspace() {
        const auto path = dir_.path() / "workspace";
        std::filesystem::create_directories(path);
        return path;
    }

    static std::string text_of(const TestJson& response) {
        return response["result"]["content"][0]["text"].get<std::string>();
    }

    TempDir dir_;
    RunningAgent agent_;
    std::unique_ptr<WsTestClient> app_;
};

}  // namespace orbitdesk::agent
