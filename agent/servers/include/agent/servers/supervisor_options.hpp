#pragma once

#include <chrono>
#include <cstddef>

namespace orbitdesk::agent::servers {

using std::chrono::milliseconds;

// Every time limit and bound of running MCP servers; tests shorten the limits.
struct SupervisorOptions {
    // Asking the login shell for its PATH; zero skips it.
    milliseconds login_shell_limit{3'000};
    // Configuration edits arrive per keystroke from the JSON editor: act once they settle.
    milliseconds quiet_period{400};
    // A cold "npx -y" download takes 15-25 s before the server answers.
    milliseconds initialize_limit{90'000};
    milliseconds stdin_close_grace{2'000};  // stdin closed, then SIGTERM to the group
    milliseconds terminate_grace{2'000};    // SIGTERM, then SIGKILL to the group
    milliseconds output_drain_limit{250};   // after an exit, for the last lines still in the pipes
    milliseconds restart_first_delay{1'000};
    milliseconds restart_max_delay{60'000};
    int max_restarts = 5;
    milliseconds restart_window{600'000};
    // Status changes are pushed once they pause this long, or this long after the first one at
    // the latest while they keep coming.
    milliseconds push_coalescing{100};
    milliseconds push_max_delay{1'000};
    milliseconds tool_call_limit{120'000};
    std::size_t log_entries_per_server = 500;
    std::size_t log_bytes_per_server = 256 * 1024;
    std::size_t log_bytes_in_all = 2 * 1024 * 1024;
    std::size_t log_line_bytes = 8 * 1024;
    std::size_t log_lines_per_second = 200;
    std::size_t stderr_tail_lines = 20;
};

}  // namespace orbitdesk::agent::servers
