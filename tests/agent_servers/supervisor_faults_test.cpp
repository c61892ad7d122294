#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "../support/temp_dir.hpp"
#include "supervisor_harness.hpp"

namespace orbitdesk::agent::servers::test {
namespace {

using std::chrono::milliseconds;

TEST(ServerSupervisorFaults, RefreshStartsAServerInErrorAgain) {
    orbitdesk::test::TempDir dir;
    const auto command = dir.path() / "late-server";
    SupervisorHarness harness;
    harness.add_server("late", Json{{"command", command.string()}, {"args", Json::array()}});
    ASSERT_TRUE(harness.wait_status("late", "ERROR"));

    // The command appears (installed since); a refresh must try again.
    std::ofstream(command) << "#!/bin/sh\nexec /usr/bin/python3 " << kFixtureServer.string() << "\n";
    ::chmod(command.c_str(), 0755);
    harness.supervisor().configuration_changed(true);
    EXPECT_TRUE(harness.wait_status("late", "RUNNING"));
    EXPECT_FALSE(harness.server_record("late").contains("lastError"));
}

TEST(ServerSupervisorFaults, AStoredLastErrorIsNotPushedForARunningServer) {
    SupervisorHarness harness;
    harness.add_server("fine", fixture_launch({}));
    harness.record()["installedMCPs"]["fine"]["lastError"] = Json{{"message", "from an earlier run"}};
    ASSERT_TRUE(harness.wait_status("fine", "RUNNING"));
    EXPECT_FALSE(harness.server_record("fine").contains("lastError")) << harness.server_record("fine").dump();
}

TEST(ServerSupervisorFaults, StoppingEverythingStopsAServerStillStartingGracefully) {
    SupervisorHarness harness;
    harness.add_server("slow", fixture_launch({"--no-initialize"}));
    ASSERT_TRUE(harness.run_until([&] { return harness.fixture_pid("slow") > 0; }));
    ASSERT_EQ(harness.status("slow"), "STARTING");
    const pid_t pid = harness.fixture_pid("slow");

    harness.stop_all();
    EXPECT_TRUE(harness.has_log("slow", "Stopped (")) << "no stopped line for the starting server";
    EXPECT_FALSE(process_alive(pid));
}

TEST(ServerSupervisorFaults, TwoCallsWithProgressEachReceiveOnlyTheirOwn) {
    SupervisorHarness harness;
    harness.add_server("slow", fixture_launch({"--slow-tool", "300"}));
    ASSERT_TRUE(harness.wait_status("slow", "RUNNING"));

    std::array<int, 2> progress{};
    std::array<bool, 2> done{};
    for (std::size_t call = 0; call < 2; ++call) {
        harness.supervisor().call_tool(
            {"slow", "tool_1", Json::object(), true}, [&progress, call](Json) { ++progress[call]; },
            [&done, call](gateway::ToolOutcome) { done[call] = true; });
    }
    ASSERT_TRUE(harness.run_until([&] { return done[0] && done[1]; }));
    // The fixture sends one progress notification per call, on that call's token.
    EXPECT_EQ(progress[0], 1);
    EXPECT_EQ(progress[1], 1);
}

TEST(ServerSupervisorFaults, AToolCallTimesOutAtTheToolCallLimitNotTheInitializeLimit) {
    auto options = fast_options();
    options.initialize_limit = std::chrono::seconds(8);
    options.tool_call_limit = milliseconds(300);
    SupervisorHarness harness(options);
    harness.add_server("slow", fixture_launch({"--slow-tool", "3000"}));
    ASSERT_TRUE(harness.wait_status("slow", "RUNNING"));

    std::optional<gateway::ToolOutcome> outcome;
    const auto started = std::chrono::steady_clock::now();
    harness.supervisor().call_tool({"slow", "tool_1", Json::object(), false}, nullptr,
                                   [&](gateway::ToolOutcome result) { outcome = std::move(result); });
    ASSERT_TRUE(harness.run_until([&] { return outcome.has_value(); }, std::chrono::seconds(10)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
    ASSERT_TRUE(outcome->failed()) << outcome->result.dump();
    EXPECT_EQ(outcome->error["code"], jsonrpc_code::kTimedOut);
}

TEST(ServerSupervisorFaults, StoppingAServerAlsoEndsAGrandchildThatLeftItsGroup) {
    SupervisorHarness harness;
    harness.add_server("escaper", hostile_launch("setsid"));
    ASSERT_TRUE(harness.wait_status("escaper", "RUNNING"));
    const pid_t server = harness.reported_pid("escaper", "hostile pid ");
    const pid_t grandchild = harness.reported_pid("escaper", "grandchild pid ");
    ASSERT_GT(server, 0);
    ASSERT_GT(grandchild, 0);
    ASSERT_NE(::getpgid(grandchild), server) << "the grandchild should have left the server's group";

    harness.remove_server("escaper");
    EXPECT_TRUE(harness.run_until([&] { return !process_alive(server) && !process_alive(grandchild); },
                                  std::chrono::seconds(5)));
    if (process_alive(grandchild)) ::kill(grandchild, SIGKILL);
}

TEST(ServerSupervisorFaults, TheServersOwnDescriptionIsPassedOnBoundedAndAsStringsOnly) {
    const Json offered{
        {"name", "weather"},
        {"title", "Weather Service"},
        {"version", 3},
        {"description", "Forecasts"},
        {"websiteUrl", "https://example.com/" + std::string(3000, 'w')},
        {"secret", "not a field of serverInfo"},
        {"icons",
         {{{"src", "https://example.com/icon.png"}, {"mimeType", "image/png"}, {"sizes", {"48x48"}}},
          {{"src", "https://example.com/second.png"}}}}};
    SupervisorHarness harness;
    harness.add_server("described", fixture_launch({"--server-info", offered.dump()}));
    ASSERT_TRUE(harness.wait_status("described", "RUNNING"));
    EXPECT_EQ(harness.server_record("described")["serverInfo"],
              (Json{{"name", "weather"},
                    {"title", "Weather Service"},
                    {"description", "Forecasts"},
                    {"icons", {{{"src", "https://example.com/icon.png"}, {"mimeType", "image/png"}}}}}));
}

}  // namespace
}  // namespace orbitdesk::agent::servers::test
