#include "agent/server_secrets.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

#include "common/log_text.hpp"

namespace orbitdesk::agent {

ServerSecrets::ServerSecrets(boost::asio::io_context& io, SecretVault& vault,
                             std::chrono::milliseconds removal_delay, std::shared_ptr<spdlog::logger> log)
    : io_(io), vault_(vault), removal_delay_(removal_delay), log_(std::move(log)) {}

void ServerSecrets::remember(const SecretValues& values) {
    for (const auto& [key, value] : values) values_[key] = value;
}

void ServerSecrets::resolve(const std::string& server_id, std::map<std::string, std::string>& env) const {
    for (auto it = env.begin(); it != env.end();) {
        const auto key = parse_secret_reference(it->second);
        if (!key) {
            ++it;
            continue;
        }
        const auto found = values_.find(*key);
        if (found != values_.end()) {
            it->second = found->second;
            ++it;
            continue;
        }
        log_->warn("Server {}: secret {} is not stored; {} is left out of its environment",
                   quoted_for_log(server_id), quoted_for_log(key->server + "/" + key->name),
                   quoted_for_log(it->first));
        it = env.erase(it);
    }
}

void ServerSecrets::references_changed(std::set<SecretKey> referenced) {
    std::set<SecretKey> dropped;
    std::set_difference(referenced_.begin(), referenced_.end(), referenced.begin(), referenced.end(),
                        std::inserter(dropped, dropped.end()));
    referenced_ = std::move(referenced);
    if (dropped.empty()) return;
    const auto id = next_waiting_++;
    auto& waiting = waiting_[id];
    waiting.timer = std::make_unique<boost::asio::steady_timer>(io_, removal_delay_);
    waiting.dropped = std::move(dropped);
    waiting.timer->async_wait([this, id](const boost::system::error_code& error) {
        if (error) return;
        const auto found = waiting_.find(id);
        if (found == waiting_.end()) return;
        const auto dropped_now = std::move(found->second.dropped);
        waiting_.erase(found);
        delete_if_unused(dropped_now);
    });
}

void ServerSecrets::delete_waiting_now() {
    std::set<SecretKey> dropped;
    for (auto& [id, waiting] : waiting_) {
        waiting.timer->cancel();
        dropped.insert(waiting.dropped.begin(), waiting.dropped.end());
    }
    waiting_.clear();
    delete_if_unused(dropped);
}

void ServerSecrets::delete_if_unused(const std::set<SecretKey>& dropped) {
    std::vector<SecretKey> unused;
    for (const auto& key : dropped) {
        if (referenced_.contains(key)) continue;
        values_.erase(key);
        unused.push_back(key);
    }
    if (!unused.empty()) vault_.remove(std::move(unused));
}

}  // namespace orbitdesk::agent
