#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "../agent_servers/fixture_paths.hpp"
#include "../support/temp_dir.hpp"
#include "agent/json_document.hpp"
#include "running_agent.hpp"
#include "ws_test_client.hpp"

namespace orbitdesk::agent {
namespace {

using servers::test::hostile_launch;
using std::chrono::milliseconds;
using test::TempDir;

// The agent runs in this test process: its peak memory is this process's, counted from here.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::size_t peak_memory_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) / 1024;
    }
    throw std::runtime_error("no VmHWM in /proc/self/status");
}

TestJson server_update(const std::string& id, const TestJson& launch) {
    return TestJson{{"installedMCPs", {{id, {{"serverId", id}, {"id", id}, {"status", "INSTALLING"}}}}},
                    {"mcp_json", {{"mcpServers", {{id, launch}}}}}};
}

// What the app saw of the agent: the last record pushed, every log entry, and whether any frame was
// nested too deeply for the app to send it back.
struct Seen {
    std::string id;  // of the server under attack
    TestJson record;
    std::vector<TestJson> logs;
    bool deep_frame = false;

    // The server's entry as last pushed; empty when there is none.
    [[nodiscard]] TestJson server(const std::string& id) const {
        if (!record.is_object() || !record.contains("installedMCPs")) return TestJson::object();
        return record["installedMCPs"].value(id, TestJson::object());
    }
    [[nodiscard]] bool logged(const std::string& fragment) const {
        for (const auto& entry : logs) {
            if (entry.value("message", "").find(fragment) != std::string::npos) return true;
        }
        return false;
    }
};

class HostileServerTest : public ::testing::Test {
protected:
    HostileServerTest() {
        reset_peak_memory();
        AgentOptions options = options_for(dir_.path());
        options.servers.quiet_period = milliseconds(20);
        options.servers.push_coalescing = milliseconds(50);
        options.servers.stdin_close_grace = milliseconds(300);
        options.servers.terminate_grace = milliseconds(300);
        agent_.emplace(options);
        client_.emplace(agent_->port());
        client_->call("login", {{"apiKey", "user-key-123456"}});
    }

    void take(const TestJson& frame) {
        if (frame.value("method", "") != "_event") return;
        const auto& params = frame["params"];
        if (params["type"] == "mcp_log") seen_.logs.push_back(params["payload"]);
        if (params["type"] == "edge:config_update") seen_.record = params["payload"];
    }

    // Reads what the agent sends until `done` holds; false after the limit.
    bool watch_until(const std::function<bool(const Seen&)>& done,
                     std::chrono::seconds limit = std::chrono::seconds(40)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done(seen_)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // A read that times out leaves the client unusable: wait long, as the attack may take a while.
            const auto text = client_->read_text(std::chrono::seconds(20));
            if (!text) return false;
            bool too_deep = false;
            const auto frame = parse_json_limited(*text, too_deep);
            seen_.deep_frame = seen_.deep_frame || too_deep;
            if (frame) take(*frame);
        }
        return true;
    }

    // The quickest of a few pings: the loop is free when one comes back at once.
    milliseconds best_ping() {
        auto best = milliseconds::max();
        for (int i = 0; i < 3; ++i) {
            std::vector<TestJson> before;
            const auto sent = std::chrono::steady_clock::now();
            const TestJson answer =
                client_->call("ping", TestJson::object(), TestJson("ping-" + std::to_string(i)), &before);
            const auto took =
                std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - sent);
            for (const auto& frame : before) take(frame);
            if (answer["result"]["message"] != "pong") return milliseconds::max();
            best = std::min(best, took);
        }
        return best;
    }

    TempDir dir_;
    std::optional<RunningAgent> agent_;
    std::optional<WsTestClient> client_;
    Seen seen_;
};

struct Attack {
    const char* name;
    // Once this holds the attack is over and the agent has dealt with it.
    std::function<bool(const Seen&)> dealt_with;
    // What the app must have been shown.
    std::function<void(const Seen&)> check;
    std::size_t memory_mib;
};

const std::vector<Attack>& attacks() {
    static const std::vector<Attack> table = {
        {"deep",
         [](const Seen& s) {
             return s.server(s.id).value("status", "") == "RUNNING" &&
                    s.logged("nested deeper than 64 levels");
         },
         [](const Seen& s) {
             EXPECT_EQ(s.server(s.id)["tools"].size(), 1u);
             EXPECT_EQ(s.server(s.id)["tools"][0]["name"], "echo");
             EXPECT_FALSE(s.deep_frame) << "a frame deeper than the app may send back";
         },
         100},
        {"big-notification",
         [](const Seen& s) {
             for (const auto& entry : s.logs) {
                 if (entry.value("logger", "") == "big") return true;
             }
             return false;
         },
         [](const Seen& s) {
             for (const auto& entry : s.logs) {
                 if (entry.value("logger", "") != "big") continue;
                 EXPECT_LE(entry["message"].get<std::string>().size(), 8u * 1024);
                 EXPECT_FALSE(entry.contains("extra")) << "structured data of megabytes kept whole";
             }
             EXPECT_TRUE(s.logged("(a message over 8 MiB, dropped)"));
         },
         100},
        {"many-tools", [](const Seen& s) { return s.server(s.id).value("status", "") == "RUNNING"; },
         [](const Seen& s) {
             const TestJson tools = s.server(s.id)["tools"];
             EXPECT_GT(tools.size(), 100u);
             EXPECT_LE(tools.size(), 1000u);
             EXPECT_LE(tools.dump().size(), 1024u * 1024 + tools.size() + 1);  // the list adds its commas
             EXPECT_TRUE(s.logged("Offers more than 1000 tools or 1 MiB of them"));
         },
         150},
        {"many-pages", [](const Seen& s) { return s.server(s.id).value("status", "") == "RUNNING"; },
         [](const Seen& s) {
             EXPECT_EQ(s.server(s.id)["tools"].size(), 500u);
             EXPECT_TRUE(s.logged("tools/list went on past 100 pages"));
         },
         100},
        {"flood", [](const Seen& s) { return s.server(s.id).value("status", "") == "ERROR"; },
         [](const Seen& s) {
             EXPECT_NE(s.server(s.id)["lastError"].value("message", "").find("does not read its input"),
                       std::string::npos)
                 << s.server(s.id).dump();
         },
         100},
    };
    return table;
}

TEST_F(HostileServerTest, NoAttackOfAServerCrashesStarvesOrCutsOffTheAgent) {
    for (const Attack& attack : attacks()) {
        SCOPED_TRACE(attack.name);
        reset_peak_memory();
        // Each attack under its own name: the update that brings it also removes the one before.
        seen_ = Seen{};
        seen_.id = attack.name;
        client_->call("update_edge_config", server_update(attack.name, hostile_launch(attack.name)));
        ASSERT_TRUE(watch_until(attack.dealt_with)) << "last record: " << seen_.server(attack.name).dump();
        attack.check(seen_);
        EXPECT_LT(best_ping(), milliseconds(100));
        EXPECT_FALSE(client_->close_code().has_value()) << "the app link was closed";
        const std::size_t peak = peak_memory_mib();
        EXPECT_LT(peak, attack.memory_mib);
        std::cout << attack.name << ": peak " << peak << " MiB\n";
    }
}

TEST_F(HostileServerTest, ALinkThatSignsInLaterIsNotCutOffByWhatTheServersWrote) {
    seen_.id = "big-notification";
    client_->call("update_edge_config", server_update(seen_.id, hostile_launch(seen_.id)));
    ASSERT_TRUE(watch_until(attacks()[1].dealt_with));
    for (int i = 0; i < 3; ++i) {
        WsTestClient later(agent_->port());
        later.call("login", {{"apiKey", "user-key-123456"}});
        EXPECT_EQ(later.call("ping")["result"]["message"], "pong");
        EXPECT_FALSE(later.close_code().has_value());
    }
}

TEST_F(HostileServerTest, ManyServersInOneUpdateDoNotHoldUpTheApp) {
    constexpr int kServers = 300;
    TestJson installed = TestJson::object();
    TestJson launches = TestJson::object();
    for (int i = 0; i < kServers; ++i) {
        const std::string id = "tiny-" + std::to_string(i);
        installed[id] = TestJson{{"serverId", id}, {"id", id}, {"status", "INSTALLING"}};
        launches[id] =
            TestJson{{"command", servers::test::kTinyServer.string()}, {"args", TestJson::array()}};
    }
    client_->call("update_edge_config",
                  TestJson{{"installedMCPs", installed}, {"mcp_json", {{"mcpServers", launches}}}});
    const auto all_running = [&](const Seen& s) {
        if (!s.record.is_object()) return false;
        for (const auto& [id, entry] : s.record["installedMCPs"].items()) {
            if (id != "orbitdesk" && entry.value("status", "") != "RUNNING") return false;
        }
        return true;
    };
    auto slowest = milliseconds(0);
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::seconds(60);
    while (!all_running(seen_) && std::chrono::steady_clock::now() < deadline) {
        std::vector<TestJson> before;
        const auto sent = std::chrono::steady_clock::now();
        client_->call("ping", TestJson::object(), TestJson("ping"), &before);
        slowest = std::max(slowest,
                           std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - sent));
        for (const auto& frame : before) take(frame);
    }
    ASSERT_TRUE(all_running(seen_));
    const auto all_started =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
    std::cout << "slowest ping while " << kServers << " servers started: " << slowest.count() << " ms of "
              << all_started.count() << " ms\n";
    // Started all in one go, the servers held up a ping for nearly all of that time. A spawn takes
    // long on a busy machine, so the bound is relative rather than in milliseconds.
    EXPECT_LT(slowest, all_started / 2);
}

}  // namespace
}  // namespace orbitdesk::agent
