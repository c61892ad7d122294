#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orbitdesk::agent::servers {

// One "mcp_log" event: its payload and its place in the order of all entries of this agent.
struct LogEntry {
    std::uint64_t seq = 0;
    nlohmann::ordered_json payload;
};

// Bounds of the journal: a window that signs in is sent all of it at once.
struct JournalLimits {
    std::size_t entries_per_server = 500;
    std::size_t bytes_per_server = 256 * 1024;
    std::size_t bytes_in_all = 2 * 1024 * 1024;
};

// The last entries of each server, kept so that a window connecting later still sees what a
// server wrote before (often why it failed). Numbered across servers, so a link can be sent
// everything after the last entry it saw, in order, and nothing twice. Past a bound the oldest
// entries go (of that server, or of all servers for the overall bound).
class LogJournal {
public:
    explicit LogJournal(JournalLimits limits) : limits_(limits) {}

    const LogEntry& append(const std::string& server_id, nlohmann::ordered_json payload);
    // Entries of every server numbered after `seq`, oldest first.
    [[nodiscard]] std::vector<LogEntry> entries_after(std::uint64_t seq) const;
    void forget(const std::string& server_id);
    [[nodiscard]] std::size_t bytes() const { return bytes_in_all_; }

private:
    struct Kept {
        LogEntry entry;
        std::size_t bytes = 0;
    };
    struct Ring {
        std::deque<Kept> entries;
        std::size_t bytes = 0;
    };
    void drop_oldest(Ring& ring);

    JournalLimits limits_;
    std::uint64_t last_seq_ = 0;
    std::size_t bytes_in_all_ = 0;
    std::map<std::string, Ring, std::less<>> rings_;
    std::map<std::uint64_t, std::string> order_;  // seq of each kept entry -> its server
};

// At most `limit` lines per window; the lines over it are counted so that one line can say how
// many were dropped.
class LineRateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    LineRateLimiter(std::size_t limit, std::chrono::milliseconds window) : limit_(limit), window_(window) {}

    // Whether a line arriving at `now` may pass.
    bool admit(Clock::time_point now);
    // How many lines were refused since the last call.
    std::size_t take_dropped() { return std::exchange(dropped_, 0); }
    [[nodiscard]] Clock::time_point window_end() const { return window_start_ + window_; }

private:
    std::size_t limit_;
    std::chrono::milliseconds window_;
    Clock::time_point window_start_{};
    std::size_t admitted_ = 0;
    std::size_t dropped_ = 0;
};

}  // namespace orbitdesk::agent::servers
