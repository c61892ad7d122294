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
    const char* command;
    bool times_out;
};

class ShellLeftoverTest : public ::testing::TestWithParam<LeftoverCase> {};

// Whether the call ends by itself or at the limit, nothing of its process group lives on: not
// what the shell put in the background, not the rest of a pipeline.
TEST_P(ShellLeftoverTest, NothingOfTheGroupOutlivesTheCall) {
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
    const auto outcome = run_and_wait(runner, param.command, ShellLimits{1500ms, 4096}, folder.path());

    EXPECT_EQ(outcome.timed_out, param.times_out) << outcome.output;
    const pid_t group = group_of(outcome);
    ASSERT_GT(group, 1) << outcome.output;
    EXPECT_TRUE(wait_for_no_members(group, 5s)) << "left running: " << group_members(group).size();
    std::lock_guard lock(mutex);
    EXPECT_EQ(hooks, (std::vector<std::string>{"+" + std::to_string(group), "-" + std::to_string(group)}));
}

INSTANTIATE_TEST_SUITE_P(Endings, ShellLeftoverTest,
                         ::testing::Values(LeftoverCase{"TimedOutPipeline", "echo $$; sleep 30 | cat", true},
                                           LeftoverCase{"BackgroundedAfterNormalEnd",
                                                        "echo $$; sleep 30 >/dev/null 2>&1 &", false},
                                           LeftoverCase{"BackgroundedHoldingTheOutput",
                                                        "echo $$; (sleep 30; echo late) &", false}),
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
