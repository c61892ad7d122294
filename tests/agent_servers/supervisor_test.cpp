#include <gtest/gtest.h>

#include <boost/asio/signal_set.hpp>
#include <regex>

#include "supervisor_harness.hpp"

namespace orbitdesk::agent::servers::test {
namespace {

using std::chrono::milliseconds;

TEST(ServerSupervisor, ReferenceServerGoesFromStartingToRunningWithItsThirteenTools) {
    ASSERT_TRUE(std::filesystem::exists(kEverythingServer)) << "run script/bootstrap first";
    SupervisorHarness harness;
    harness.add_server("everything", Json{{"command", "node"}, {"args", {kEverythingServer.string()}}});
    ASSERT_TRUE(harness.wait_status("everything", "STARTING"));
    ASSERT_TRUE(harness.wait_status("everything", "RUNNING"));

    // Its 13 tools, and four more once it knows the client offers roots, sampling and elicitation
    // (form and URL), as the agent declares.
    ASSERT_TRUE(harness.run_until([&] { return harness.server_record("everything")["tools"].size() == 17; }))
        << harness.server_record("everything")["tools"].dump();
    const Json record = harness.server_record("everything");
    EXPECT_EQ(record["tools"][0]["name"], "echo");
    EXPECT_FALSE(record.contains("lastError"));
    for (const auto& tool : record["tools"]) {
        EXPECT_TRUE(tool.contains("name") && tool.contains("description") && tool.contains("inputSchema"));
    }
    EXPECT_TRUE(harness.has_log("everything", "Starting default (STDIO) server"));

    std::optional<gateway::ToolOutcome> outcome;
    harness.supervisor().call_tool({"everything", "echo", Json{{"message", "hi"}}, false}, nullptr,
                                   [&](gateway::ToolOutcome result) { outcome = std::move(result); });
    ASSERT_TRUE(harness.run_until([&] { return outcome.has_value(); }));
    ASSERT_FALSE(outcome->failed()) << outcome->error.dump();
    EXPECT_EQ(outcome->result["content"][0]["text"], "Echo: hi");

    const auto running = harness.supervisor().running_tools();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].server_id, "everything");
    EXPECT_EQ(running[0].tools.size(), 17u);
}

TEST(ServerSupervisor, MissingCommandIsAnErrorNamingTheCommandAndThePathSearched) {
    SupervisorHarness harness;
    harness.add_server("ghost", Json{{"command", "no-such-mcp-command"}, {"args", Json::array()}});
    ASSERT_TRUE(harness.wait_status("ghost", "ERROR"));
    const Json error = harness.server_record("ghost")["lastError"];
    const std::string message = error["message"];
    EXPECT_NE(message.find("no-such-mcp-command"), std::string::npos) << message;
    EXPECT_NE(message.find("PATH"), std::string::npos) << message;
    EXPECT_NE(message.find("/usr/bin"), std::string::npos) << message;
    EXPECT_TRUE(error["at"].is_number());
}

TEST(ServerSupervisor, CrashIsReportedWithCodeAndStderrTailThenRestartedWithBackOffUntilGivingUp) {
    auto options = fast_options();
    options.max_restarts = 2;
    SupervisorHarness harness(options);
    harness.add_server(
        "crashy", fixture_launch({"--crash-after", "400", "--exit-code", "7", "--stderr", "about to fail"}));
    ASSERT_TRUE(harness.wait_status("crashy", "RUNNING"));
    ASSERT_TRUE(harness.wait_status("crashy", "CRASHED"));

    const Json error = harness.server_record("crashy")["lastError"];
    EXPECT_EQ(error["exitCode"], 7);
    EXPECT_FALSE(error.contains("signal"));
    const auto tail = error["stderrTail"].dump();
    EXPECT_NE(tail.find("about to fail"), std::string::npos) << tail;
    EXPECT_NE(tail.find("crashing on purpose with code 7"), std::string::npos) << tail;

    // Two restarts (50 ms, then 100 ms back-off), each crashing again, then it stays CRASHED.
    ASSERT_TRUE(harness.run_until([&] { return harness.has_log("crashy", "Gave up after 2 restarts"); },
                                  std::chrono::seconds(20)));
    EXPECT_TRUE(harness.has_log("crashy", "Restarting in 50 ms (restart 1 of 2)"));
    EXPECT_TRUE(harness.has_log("crashy", "Restarting in 100 ms (restart 2 of 2)"));
    harness.run_for(milliseconds(600));
    EXPECT_EQ(harness.status("crashy"), "CRASHED");

    // A refresh tries again.
    harness.supervisor().configuration_changed(true);
    ASSERT_TRUE(harness.wait_status("crashy", "RUNNING"));
}

TEST(ServerSupervisor, ServerThatNeverAnswersInitializeIsAnErrorAfterTheLimitAndIsStopped) {
    auto options = fast_options();
    options.initialize_limit = milliseconds(1500);
    SupervisorHarness harness(options);
    harness.add_server("mute", fixture_launch({"--no-initialize"}));
    ASSERT_TRUE(harness.wait_status("mute", "STARTING"));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(harness.wait_status("mute", "ERROR"));
    EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(1400));
    EXPECT_EQ(harness.server_record("mute")["lastError"]["message"],
              "No answer to initialize within 1500 ms");
    const pid_t pid = harness.fixture_pid("mute");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(harness.run_until([&] { return !process_alive(pid); }, std::chrono::seconds(5)));
}

TEST(ServerSupervisor, OutputThatIsNotMcpIsLoggedAndNamedInTheError) {
    auto options = fast_options();
    options.initialize_limit = milliseconds(1500);
    SupervisorHarness harness(options);
    harness.add_server("noisy", fixture_launch({"--garbage"}));
    harness.add_server("babbler", fixture_launch({"--garbage-only"}));
    ASSERT_TRUE(harness.wait_status("noisy", "RUNNING"));
    const auto lines = harness.logs_of("noisy", "stdout");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0]["type"], "stdout_error");
    EXPECT_EQ(lines[0]["level"], "warning");
    EXPECT_EQ(lines[0]["message"], "this is not json-rpc");

    ASSERT_TRUE(harness.wait_status("babbler", "ERROR"));
    const std::string message = harness.server_record("babbler")["lastError"]["message"];
    EXPECT_NE(message.find("not MCP"), std::string::npos) << message;
    EXPECT_NE(message.find("garbage instead of an answer"), std::string::npos) << message;
}

TEST(ServerSupervisor, ChangedArgumentRestartsOnlyThatServer) {
    SupervisorHarness harness;
    harness.add_server("a", fixture_launch({}), false);
    harness.add_server("b", fixture_launch({}));
    ASSERT_TRUE(harness.run_until(
        [&] { return harness.status("a") == "RUNNING" && harness.status("b") == "RUNNING"; }));
    const pid_t a_before = harness.fixture_pid("a");
    const pid_t b_before = harness.fixture_pid("b");

    harness.add_server("a", fixture_launch({"--tools", "3"}));
    ASSERT_TRUE(harness.run_until([&] { return harness.server_record("a")["tools"].size() == 3; }));
    EXPECT_EQ(harness.status("a"), "RUNNING");
    EXPECT_NE(harness.fixture_pid("a"), a_before);
    EXPECT_FALSE(process_alive(a_before));
    EXPECT_EQ(harness.fixture_pid("b"), b_before);
    EXPECT_TRUE(process_alive(b_before));

    // Rewriting the same configuration restarts nothing.
    harness.add_server("b", fixture_launch({}));
    harness.run_for(milliseconds(300));
    EXPECT_EQ(harness.fixture_pid("b"), b_before);
    EXPECT_EQ(harness.fixture_pid("a"), harness.fixture_pid("a"));
}

TEST(ServerSupervisor, RemovedServerLeavesNoProcessOfItsGroup) {
    SupervisorHarness harness;
    harness.add_server("parent", fixture_launch({"--spawn-child"}));
    ASSERT_TRUE(harness.wait_status("parent", "RUNNING"));
    const pid_t server = harness.fixture_pid("parent");
    const pid_t grandchild = harness.reported_pid("parent", "child pid ");
    ASSERT_GT(server, 0);
    ASSERT_GT(grandchild, 0);
    ASSERT_TRUE(process_alive(grandchild));

    harness.remove_server("parent");
    ASSERT_TRUE(harness.run_until([&] { return !process_alive(server) && !process_alive(grandchild); },
                                  std::chrono::seconds(5)));
    EXPECT_EQ(harness.server_record("parent"), Json());
}

TEST(ServerSupervisor, StopEscalatesToTheGroupWhenAServerIgnoresStdinAndSigterm) {
    SupervisorHarness harness;
    harness.add_server("stubborn", fixture_launch({"--ignore-eof", "--ignore-sigterm"}));
    harness.add_server("polite", fixture_launch({}));
    ASSERT_TRUE(harness.run_until(
        [&] { return harness.status("stubborn") == "RUNNING" && harness.status("polite") == "RUNNING"; }));
    const pid_t stubborn = harness.fixture_pid("stubborn");
    const pid_t polite = harness.fixture_pid("polite");

    const auto started = std::chrono::steady_clock::now();
    harness.stop_all();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(process_alive(stubborn));
    EXPECT_FALSE(process_alive(polite));
    // Both in parallel: stdin grace plus terminate grace (300 + 300 ms), not twice that.
    EXPECT_GE(took, milliseconds(550));
    EXPECT_LT(took, milliseconds(1150));
    EXPECT_TRUE(harness.has_log("stubborn", "Stopped (signal SIGKILL)"));
    EXPECT_TRUE(harness.has_log("polite", "Stopped (code 0)"));
}

TEST(ServerSupervisor, StderrFloodKeepsMemoryAndEventRateBounded) {
    // The fixture reads initialize only once all of its flood is read: a slower build (sanitizers)
    // on a busy machine needs more than the usual limit for that, and the limit is not what this
    // test is about.
    auto options = fast_options();
    options.initialize_limit = std::chrono::seconds(60);
    SupervisorHarness harness(options);
    const auto started = std::chrono::steady_clock::now();
    harness.add_server("flood", fixture_launch({"--flood-stderr", "8000000"}));
    ASSERT_TRUE(harness.wait_status("flood", "RUNNING", std::chrono::seconds(60)))
        << harness.server_record("flood").dump();
    ASSERT_TRUE(harness.run_until([&] { return harness.has_log("flood", "lines dropped"); },
                                  std::chrono::seconds(5)));

    // ~130,000 lines were written: far fewer reached the links, the ring keeps only the last 500.
    // The links get at most the rate limit's lines a second and one line a second saying how many
    // were dropped in each window the flood touches, however long a slower build takes over it, and a
    // few of the supervisor's own.
    const auto published = harness.logs_of("flood").size();
    const auto windows = static_cast<std::size_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count() +
        2);
    EXPECT_LE(published, (options.log_lines_per_second + 1) * windows + 20)
        << "over " << windows << " windows";
    EXPECT_LE(harness.supervisor().log_entries_after(0).size(), 500u);
    bool found_count = false;
    for (const auto& entry : harness.logs_of("flood", "supervisor")) {
        const std::string text = entry["message"];
        if (text.find(" lines dropped") != std::string::npos) {
            found_count = true;
            EXPECT_GT(std::stoul(text), 1000u) << text;
        }
    }
    EXPECT_TRUE(found_count);
}

// Servers share what their output is read into: output of several at once, a tools/list answer
// larger than one read among floods of stderr, must reach each server whole and only its own.
TEST(ServerSupervisor, OutputOfManyServersAtOnceReachesEachWhole) {
    // The floods are read before initialize is: as in the flood test above, the usual limit is too
    // short for a slower build on a busy machine, and not what this test is about.
    auto options = fast_options();
    options.initialize_limit = std::chrono::seconds(60);
    SupervisorHarness harness(options);
    constexpr int kTools = 800;  // an answer of about 100 KB
    for (int i = 0; i < 3; ++i) {
        harness.add_server("flood-" + std::to_string(i), fixture_launch({"--flood-stderr", "4000000"}),
                           false);
        harness.add_server("big-" + std::to_string(i), fixture_launch({"--tools", std::to_string(kTools)}),
                           false);
    }
    harness.supervisor().configuration_changed(false);
    // A look copies and decorates a record that the tools make large, so it looks again only after
    // the supervisor published a change: looking between every few milliseconds of the loop took
    // the loop's time from the floods it waits for (under a sanitizer, past the initialize limit).
    int publishes_seen = -1;
    const auto all_running = [&] {
        if (harness.publishes() == publishes_seen) return false;
        publishes_seen = harness.publishes();
        Json record = harness.record();
        harness.supervisor().decorate(record);
        for (const auto& [id, entry] : record["installedMCPs"].items()) {
            if (entry["status"] != "RUNNING") return false;
        }
        return true;
    };
    ASSERT_TRUE(harness.run_until(all_running, std::chrono::seconds(90))) << [&] {
        std::string statuses;
        for (const auto& [id, entry] : harness.record()["installedMCPs"].items())
            statuses +=
                id + ": " + harness.server_record(id).value("lastError", Json::object()).dump() + "\n";
        return statuses;
    }();
    // Besides the flood, the fixture says when it is asked for a log level.
    const std::regex own_line(R"(fixture pid \d+|flood line \d+ \.{46}|log level set to \w+)");
    for (int i = 0; i < 3; ++i) {
        const Json tools = harness.server_record("big-" + std::to_string(i))["tools"];
        ASSERT_EQ(tools.size(), static_cast<std::size_t>(kTools));
        for (int k = 0; k < kTools; ++k) ASSERT_EQ(tools[k]["name"], "tool_" + std::to_string(k));
        const std::string flood_id = "flood-" + std::to_string(i);
        const auto lines = harness.logs_of(flood_id, "stderr");
        ASSERT_FALSE(lines.empty());
        for (const auto& entry : lines) {
            const std::string text = entry["message"];
            EXPECT_TRUE(std::regex_match(text, own_line)) << flood_id << ": " << text;
        }
        EXPECT_TRUE(harness.logs_of("big-" + std::to_string(i), "stdout").empty());
    }
}

// A large update changes statuses for seconds on end: pushes of the whole record go at most once
// per push_max_delay meanwhile, and the last one carries the final state.
TEST(ServerSupervisor, StatusChangesThatKeepComingArePushedSeldomAndTheLastPushIsTheFinalState) {
    auto options = fast_options();
    options.push_coalescing = milliseconds(200);
    options.push_max_delay = milliseconds(1'000);
    SupervisorHarness harness(options);
    std::vector<Json> pushed;
    harness.on_publish([&](const Json& record) { pushed.push_back(record); });
    constexpr int kServers = 120;
    for (int i = 0; i < kServers; ++i) {
        // A missing command: an ERROR at once, so each turn changes a status.
        harness.add_server(
            "s" + std::to_string(i),
            Json{{"command", "/nonexistent/server-" + std::to_string(i)}, {"args", Json::array()}});
        harness.run_for(milliseconds(25));
    }
    // A push made while servers were still being added lacks the later ones.
    const auto all_failed = [&](const Json& record) {
        const Json& installed = record.at("installedMCPs");
        for (int i = 0; i < kServers; ++i) {
            const auto server = installed.find("s" + std::to_string(i));
            if (server == installed.end() || server->value("status", "") != "ERROR") return false;
        }
        return true;
    };
    ASSERT_TRUE(harness.run_until([&] { return !pushed.empty() && all_failed(pushed.back()); },
                                  std::chrono::seconds(5)));
    // About 3 s of changes 25 ms apart: one push a second, not one per 200 ms (15).
    EXPECT_LE(pushed.size(), 7u);
}

TEST(ServerSupervisor, StopRightAfterARequestWasWrittenAnswersTheCallOnceAndFreesItsTextOnce) {
    SupervisorHarness harness;
    harness.add_server("busy", fixture_launch({}));
    ASSERT_TRUE(harness.wait_status("busy", "RUNNING"));
    int answers = 0;
    // The request is written at once; the write's completion waits for the loop's next turn, which
    // comes only after the stop has closed the server's stdin.
    harness.supervisor().call_tool({"busy", "tool_0", Json{{"text", std::string(200, 'x')}}, false}, nullptr,
                                   [&](gateway::ToolOutcome) { ++answers; });
    harness.stop_all();
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(harness.has_log("busy", "Stopped ("));
}

TEST(ServerSupervisor, ServerNotificationsBecomeLogEntriesWithActivityLevels) {
    SupervisorHarness harness;
    harness.add_server("chatty", fixture_launch({"--log-message", "hello from the server"}));
    ASSERT_TRUE(harness.wait_status("chatty", "RUNNING"));
    ASSERT_TRUE(harness.run_until([&] { return !harness.logs_of("chatty", "fixture").empty(); }));
    const Json entry = harness.logs_of("chatty", "fixture")[0];
    EXPECT_EQ(entry["type"], "notification");
    EXPECT_EQ(entry["level"], "info");  // "notice" has no level of its own in the activity log
    EXPECT_EQ(entry["message"], "hello from the server");
    EXPECT_FALSE(entry.contains("extra"));
    // The server offered logging, so it was asked for "info".
    EXPECT_TRUE(harness.run_until([&] { return harness.has_log("chatty", "log level set to info"); }));
    // Every entry names its server first, as the interface files it.
    EXPECT_EQ(entry.begin().key(), "server_id");
}

TEST(ServerSupervisor, ToolsArePagedAndListedAgainWhenTheServerSaysTheyChanged) {
    SupervisorHarness harness;
    int changes = 0;
    harness.supervisor().on_tools_changed([&] { ++changes; });
    harness.add_server("paged",
                       fixture_launch({"--tools", "5", "--page-size", "2", "--relist-after", "300"}));
    ASSERT_TRUE(harness.wait_status("paged", "RUNNING"));
    EXPECT_EQ(harness.server_record("paged")["tools"].size(), 5u);
    EXPECT_EQ(changes, 1);
    ASSERT_TRUE(harness.run_until([&] { return harness.server_record("paged")["tools"].size() == 6; }));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(harness.supervisor().running_tools()[0].tools.size(), 6u);
}

TEST(ServerSupervisor, UnsupportedProtocolVersionIsAnError) {
    SupervisorHarness harness;
    harness.add_server("old", fixture_launch({"--version", "2023-01-01"}));
    ASSERT_TRUE(harness.wait_status("old", "ERROR"));
    EXPECT_EQ(harness.server_record("old")["lastError"]["message"],
              "Unsupported MCP protocol version \"2023-01-01\"");
}

TEST(ServerSupervisor, EditsWithinTheQuietPeriodStartAServerOnceAndStatusChangesArePushedTogether) {
    auto options = fast_options();
    options.quiet_period = milliseconds(200);
    SupervisorHarness harness(options);
    for (int i = 0; i < 5; ++i) {
        harness.add_server("s" + std::to_string(i), fixture_launch({}));
        harness.run_for(milliseconds(50));
    }
    EXPECT_EQ(harness.server_record("s0")["status"], "INSTALLING");  // still quiet: nothing started
    ASSERT_TRUE(harness.run_until([&] {
        for (int i = 0; i < 5; ++i) {
            if (harness.status("s" + std::to_string(i)) != "RUNNING") return false;
        }
        return true;
    }));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(harness.logs_of("s" + std::to_string(i), "supervisor").front()["message"],
                  "Starting /usr/bin/python3 (1 argument)");
    }
    // The last changes wait out the push's own quiet period before they go out.
    EXPECT_TRUE(harness.run_until([&] { return harness.publishes() >= 1; }));
    harness.run_for(milliseconds(300));
    // Five servers through two statuses each: far fewer pushes than the ten changes (on a quick
    // machine both statuses may fall into the same push).
    EXPECT_LE(harness.publishes(), 6);
}

TEST(ServerSupervisor, BuiltInServerIsRunningWithItsThreeTools) {
    SupervisorHarness harness;
    harness.record()["installedMCPs"]["orbitdesk"] = Json{{"serverId", "orbitdesk"}, {"status", "INSTALLED"}};
    const Json record = harness.server_record("orbitdesk");
    EXPECT_EQ(record["status"], "RUNNING");
    ASSERT_EQ(record["tools"].size(), 3u);
    EXPECT_EQ(record["tools"][0]["name"], "create_file");
    EXPECT_EQ(record["tools"][1]["name"], "modify_file");
    EXPECT_EQ(record["tools"][2]["name"], "execute_shell");
    EXPECT_EQ(record["tools"][2]["inputSchema"]["required"], Json::array({"command"}));
}

TEST(ServerSupervisor, ToolCallsRelayProgressAndPassCancellationOn) {
    SupervisorHarness harness;
    harness.add_server("slow", fixture_launch({"--slow-tool", "3000"}));
    ASSERT_TRUE(harness.wait_status("slow", "RUNNING"));

    std::vector<Json> progress;
    bool done = false;
    auto cancel = harness.supervisor().call_tool(
        {"slow", "tool_1", Json::object(), true}, [&](Json update) { progress.push_back(std::move(update)); },
        [&](gateway::ToolOutcome) { done = true; });
    ASSERT_TRUE(harness.run_until([&] { return !progress.empty(); }));
    EXPECT_EQ(progress[0], (Json{{"progress", 1}, {"total", 2}}));
    cancel();
    ASSERT_TRUE(harness.run_until([&] { return harness.has_log("slow", "cancelled {\"requestId\""); }));
    harness.run_for(milliseconds(100));
    EXPECT_FALSE(done);

    // Several calls in flight at once each get their own answer.
    std::vector<std::string> answers;
    for (int i = 0; i < 3; ++i) {
        harness.supervisor().call_tool(
            {"slow", "tool_0", Json{{"n", i}}, false}, nullptr,
            [&](gateway::ToolOutcome outcome) { answers.push_back(outcome.result["content"][0]["text"]); });
    }
    ASSERT_TRUE(harness.run_until([&] { return answers.size() == 3; }));
    EXPECT_EQ(answers, (std::vector<std::string>{"{\"n\": 0}", "{\"n\": 1}", "{\"n\": 2}"}));
}

TEST(ServerSupervisor, CallsToAServerThatIsNotRunningFailPromptly) {
    auto options = fast_options();
    options.restart_first_delay = std::chrono::seconds(30);
    SupervisorHarness harness(options);
    harness.add_server("crashy", fixture_launch({"--crash-after", "300"}));
    ASSERT_TRUE(harness.wait_status("crashy", "CRASHED"));
    std::optional<gateway::ToolOutcome> outcome;
    harness.supervisor().call_tool({"crashy", "tool_0", Json::object(), false}, nullptr,
                                   [&](gateway::ToolOutcome result) { outcome = std::move(result); });
    ASSERT_TRUE(harness.run_until([&] { return outcome.has_value(); }, milliseconds(200)));
    EXPECT_TRUE(outcome->failed());
    EXPECT_EQ(outcome->error["message"], "Server crashy is not running (CRASHED)");
}

TEST(ServerSupervisor, StopLeavesNoWorkBehindWhenAChildExitIsAlreadyQueued) {
    SupervisorHarness harness;
    // Stops the supervisor from a SIGCHLD handler, as when a child's exit is being handled: nothing
    // of the supervisor may stay waiting once it has stopped.
    boost::asio::signal_set child_exits(harness.io(), SIGCHLD);
    bool stopped = false;
    child_exits.async_wait([&](const boost::system::error_code& error, int) {
        if (!error) harness.supervisor().stop_all([&] { stopped = true; });
    });
    ASSERT_EQ(::raise(SIGCHLD), 0);
    ASSERT_TRUE(harness.run_until([&] { return stopped; }));
    harness.io().restart();
    harness.io().poll();
    EXPECT_TRUE(harness.io().stopped()) << "work left after the stop: an agent would never return from run()";
}

}  // namespace
}  // namespace orbitdesk::agent::servers::test
