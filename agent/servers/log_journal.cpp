#include "agent/servers/log_journal.hpp"

#include <algorithm>
#include <utility>

namespace orbitdesk::agent::servers {

const LogEntry& LogJournal::append(const std::string& server_id, nlohmann::ordered_json payload) {
    const std::size_t bytes =
        payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).size();
    auto& ring = rings_[server_id];
    while (!ring.entries.empty() && (ring.entries.size() >= limits_.entries_per_server ||
                                     ring.bytes + bytes > limits_.bytes_per_server)) {
        drop_oldest(ring);
    }
    while (!order_.empty() && bytes_in_all_ + bytes > limits_.bytes_in_all) {
        drop_oldest(rings_.find(order_.begin()->second)->second);
    }
    ring.entries.push_back(Kept{LogEntry{++last_seq_, std::move(payload)}, bytes});
    ring.bytes += bytes;
    bytes_in_all_ += bytes;
    order_.emplace(last_seq_, server_id);
    return ring.entries.back().entry;
}

void LogJournal::drop_oldest(Ring& ring) {
    const Kept& oldest = ring.entries.front();
    order_.erase(oldest.entry.seq);
    ring.bytes -= oldest.bytes;
    bytes_in_all_ -= oldest.bytes;
    ring.entries.pop_front();
}

std::vector<LogEntry> LogJournal::entries_after(std::uint64_t seq) const {
    std::vector<LogEntry> entries;
    for (const auto& [server, ring] : rings_) {
        for (const auto& kept : ring.entries) {
            if (kept.entry.seq > seq) entries.push_back(kept.entry);
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const LogEntry& a, const LogEntry& b) { return a.seq < b.seq; });
    return entries;
}

void LogJournal::forget(const std::string& server_id) {
    const auto found = rings_.find(server_id);
    if (found == rings_.end()) return;
    for (const auto& kept : found->second.entries) order_.erase(kept.entry.seq);
    bytes_in_all_ -= found->second.bytes;
    rings_.erase(found);
}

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
