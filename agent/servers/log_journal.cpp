#include "agent/servers/log_journal.hpp"

#include <algorithm>
#include <utility>

namespace orbitdesk::agent::servers {

const LogEntry& LogJournal::append(const std::string& server_id, nlohmann::ordered_json payload) {
    auto& ring = rings_[server_id];
    if (ring.size() >= per_server_) ring.pop_front();
    ring.push_back(LogEntry{++last_seq_, std::move(payload)});
    return ring.back();
}

std::vector<LogEntry> LogJournal::entries_after(std::uint64_t seq) const {
    std::vector<LogEntry> entries;
    for (const auto& [server, ring] : rings_) {
        for (const auto& entry : ring) {
            if (entry.seq > seq) entries.push_back(entry);
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const LogEntry& a, const LogEntry& b) { return a.seq < b.seq; });
    return entries;
}

void LogJournal::forget(const std::string& server_id) { rings_.erase(server_id); }

bool LineRateLimiter::admit(Clock::time_point now) {
    if (now >= window_start_ + window_) {
        window_start_ = now;
        admitted_ = 0;
    }
    if (admitted_ < limit_) {
        ++admitted_;
        return true;
    }
    ++dropped_;
    return false;
}

}  // namespace orbitdesk::agent::servers
