#include "agent/gateway/shell_command.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "../support/temp_dir.hpp"
#include "process_groups.hpp"

namespace orbitdesk::agent {
namespace {

using gateway::ShellLimits;
using gateway::ShellOutcome;
using gateway::ShellRunner;
using namespace std::chrono_literals;

ShellOutcome run_and_wait(ShellRunner& runner, const std::string& command, ShellLimits limits,
                          const std::filesystem::path& folder) {
    std::promise<ShellOutcome> outcome;
    auto answer = outcome.get_future();
    runner.run(command, folder, limits,
               [&outcome](ShellOutcome done) { outcome.set_value(std::move(done)); });
    if (answer.wait_for(30s) != std::future_status::ready)
        throw std::runtime_error("the command never ended");
    return answer.get();
}

// Each command prints its shell's pid first: the id of its process group.
pid_t group_of(const ShellOutcome& outcome) { return std::stoi(outcome.output); }

struct LeftoverCase {
    const char* name;
    const char* command;  // SLEEP stands for a sleep duration only this run uses
    bool times_out;
    int exit_code;  // 137: killed at the limit
};

std::string with_sleep(std::string command, const std::string& seconds) {
    for (auto at = command.find("SLEEP"); at != std::string::npos; at = command.find("SLEEP"))
        command.replace(at, 5, seconds);
    return command;
}

class ShellLeftoverTest : public ::testing::TestWithParam<LeftoverCase> {};

// Whether the call ends by itself or at the limit, nothing it started lives on: not what the
// shell put in the background, not the rest of a pipeline, not what left the group with setsid
// (even once its parent has exited).
TEST_P(ShellLeftoverTest, NothingTheCommandStartedOutlivesTheCall) {
    test::TempDir folder;
    std::mutex mutex;
    std::vector<std::string> hooks;
    ShellRunner runner(gateway::ProcessGroupHooks{[&](pid_t group) {
                                                      std::lock_guard lock(mutex);
                                                      hooks.push_back("+" + std::to_string(group));
                                                  },
                                                  [&](pid_t group) {
                                                      std::lock_guard lock(mutex);
                                                      hooks.push_back("-" + std::to_string(group));
                                                  }});
    const auto& param = GetParam();
    const std::string sleep = unique_sleep_seconds();
    const auto outcome =
        run_and_wait(runner, with_sleep(param.command, sleep), ShellLimits{1500ms, 4096}, folder.path());

    EXPECT_EQ(outcome.timed_out, param.times_out) << outcome.output;
    EXPECT_EQ(outcome.exit_code, param.exit_code);
    const pid_t group = group_of(outcome);
    ASSERT_GT(group, 1) << outcome.output;
    EXPECT_TRUE(wait_for_no_members(group, 5s)) << "left running: " << group_members(group).size();
    const auto left = processes_with_argument(sleep);
    EXPECT_TRUE(left.empty()) << "a sleep outlived the call";
    for (const pid_t pid : left) ::kill(pid, SIGKILL);
    // The group the watchdog is given: told before the run and taken back after, emptied too.
    std::lock_guard lock(mutex);
    ASSERT_EQ(hooks.size(), 2u);
    ASSERT_EQ(hooks[0][0], '+');
    EXPECT_EQ(hooks[1], "-" + hooks[0].substr(1));
    EXPECT_TRUE(group_members(std::stoi(hooks[0].substr(1))).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ShellLeftoverTest,
    ::testing::Values(
        LeftoverCase{"TimedOutPipeline", "echo $$; sleep SLEEP | cat", true, 137},
        LeftoverCase{"BackgroundedAfterNormalEnd", "echo $$; sleep SLEEP >/dev/null 2>&1 &", false, 0},
        LeftoverCase{"BackgroundedHoldingTheOutput", "echo $$; (sleep SLEEP; echo late) &", false, 0},
        LeftoverCase{"SetsidAfterNormalEnd", "echo $$; setsid sleep SLEEP >/dev/null 2>&1 &", false, 0},
        LeftoverCase{"SetsidShellHoldingTheOutput", "echo $$; setsid sh -c 'sleep SLEEP; echo late' &", false,
                     0},
        LeftoverCase{"SetsidWhoseParentExited", "echo $$; (setsid sleep SLEEP >/dev/null 2>&1 &); exit 3",
                     false, 3},
        LeftoverCase{"SetsidThenTimedOut", "echo $$; setsid sleep SLEEP >/dev/null 2>&1 & sleep SLEEP", true,
                     137}),
    [](const auto& info) { return std::string(info.param.name); });

// The agent ignores SIGPIPE and a thread may block signals; a command starts with neither.
TEST(ShellSignalsTest, CommandsStartWithDefaultDispositionsAndNoBlockedSignal) {
    test::TempDir folder;
    ShellRunner runner;
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    sigset_t blocked;
    sigset_t previous_mask;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGUSR1);
    ::sigaddset(&blocked, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask);

    const auto outcome =
        run_and_wait(runner, "echo $$; yes | head -n 1; grep -E '^Sig(Blk|Ign)' /proc/self/status",
                     ShellLimits{20s, 4096}, folder.path());

    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    ::sigaction(SIGPIPE, &previous, nullptr);
    const std::string expected =
        std::to_string(group_of(outcome)) + "\ny\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n";
    EXPECT_EQ(outcome.output, expected);
    EXPECT_EQ(outcome.exit_code, 0);
}

}  // namespace
}  // namespace orbitdesk::agent
