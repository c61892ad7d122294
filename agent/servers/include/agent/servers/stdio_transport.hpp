#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/servers/child_process.hpp"
#include "agent/servers/group_watchdog.hpp"
#include "agent/servers/line_splitter.hpp"
#include "agent/servers/server_transport.hpp"
#include "agent/servers/supervisor_options.hpp"

namespace orbitdesk::agent::servers {

// An MCP server run as a child process, spoken to in newline-delimited messages on its stdin and
// stdout; its stderr lines are its diagnostics. Stopping closes stdin, then signals its group.
// Lives on the io thread.
class StdioTransport final : public ServerTransport, public std::enable_shared_from_this<StdioTransport> {
public:
    StdioTransport(boost::asio::io_context& io, const SupervisorOptions& options, GroupRegistry* groups,
                   LaunchSpec spec);
    ~StdioTransport() override;
    StdioTransport(const StdioTransport&) = delete;
    StdioTransport& operator=(const StdioTransport&) = delete;

    // Spawns the child; fails with the system's reason when it cannot be executed.
    Status start(Events events) override;
    void send(std::string text) override;
    // Close stdin, SIGTERM the group after a grace time, SIGKILL after another. `strays` get the
    // same signals, and SIGKILL once the leader is gone.
    void stop(std::vector<ProcessIdentity> strays) override;
    [[nodiscard]] pid_t group() const override { return child_.pid; }
    [[nodiscard]] const char* output_name() const override { return "stdout"; }
    [[nodiscard]] const char* diagnostic_name() const override { return "stderr"; }

private:
    void watch_exit();
    void reap();
    void read_stdout();
    void read_stderr();
    void on_stdout_line(std::string_view line, bool cut);
    void write_next();
    void close_stdin();
    void after_exit();
    void finish();
    void signal_group(int signal_number);

    boost::asio::io_context& io_;
    const SupervisorOptions& options_;
    GroupRegistry* groups_;
    LaunchSpec spec_;
    Events events_;

    SpawnedChild child_;
    std::optional<boost::asio::posix::stream_descriptor> stdin_;
    std::optional<boost::asio::posix::stream_descriptor> stdout_;
    std::optional<boost::asio::posix::stream_descriptor> stderr_;
    LineSplitter stdout_lines_;
    LineSplitter stderr_lines_;
    std::optional<boost::asio::posix::stream_descriptor> exit_watch_;  // a pidfd: readable once it exits
    std::deque<std::string> writes_;
    std::size_t write_bytes_ = 0;  // waiting in writes_
    std::string in_flight_;        // being written
    bool writing_ = false;
    std::vector<ProcessIdentity> strays_;

    boost::asio::steady_timer stop_timer_;
    boost::asio::steady_timer drain_timer_;

    bool stopping_ = false;
    bool exited_ = false;
    bool finished_ = false;
    bool stdout_open_ = false;
    bool stderr_open_ = false;
    ExitStatus exit_status_;
};

}  // namespace orbitdesk::agent::servers
