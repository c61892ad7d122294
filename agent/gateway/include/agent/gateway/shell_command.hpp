#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace orbitdesk::gateway {

// Told of the process group of each command's keeper (everything the command starts stays below
// it) once it starts and once it has been ended, so that a watchdog can end what still runs if the
// agent is killed.
struct ProcessGroupHooks {
    std::function<void(pid_t group)> started;
    std::function<void(pid_t group)> ended;
};

struct ShellLimits {
    std::chrono::milliseconds time_limit{60'000};
    std::size_t output_cap = 1024 * 1024;
};

struct ShellOutcome {
    int exit_code = -1;  // the shell's status, or 128 + signal when a signal ended it
    std::string output;  // standard output and error interleaved, at most output_cap bytes
    bool output_cut = false;
    bool timed_out = false;
    std::string start_error;  // set when the shell could not be started at all
};

// Runs `/bin/sh -c COMMAND` in its own process group with standard input from /dev/null, no
// other inherited descriptor, default signal dispositions and no blocked signal. Each run waits
// on a thread of its own; `done` is called on that thread once the shell has exited or the time
// limit passed, and by then everything it started (programs it put in the background, also those
// that left its group with setsid) has been killed. Destroying the runner ends every run still
// going and waits for their threads.
class ShellRunner {
public:
    explicit ShellRunner(ProcessGroupHooks hooks = {});
    ~ShellRunner();
    ShellRunner(const ShellRunner&) = delete;
    ShellRunner& operator=(const ShellRunner&) = delete;

    // Answers a function that ends the run at once, everything it started with it (a no-op once it
    // ended).
    std::function<void()> run(const std::string& command, const std::filesystem::path& folder,
                              ShellLimits limits, std::function<void(ShellOutcome)> done);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace orbitdesk::gateway
