#include "agent/gateway/client_quota.hpp"

namespace orbitdesk::gateway {

struct ClientQuota::Grant::Ledger {
    struct Usage {
        std::size_t calls = 0;
        std::size_t bytes = 0;
    };
    QuotaLimits limits;
    std::map<std::string, Usage, std::less<>> per_key;
    Usage total;
};

ClientQuota::ClientQuota(QuotaLimits limits) : ledger_(std::make_shared<Grant::Ledger>()) {
    ledger_->limits = limits;
}

const QuotaLimits& ClientQuota::limits() const { return ledger_->limits; }

std::unique_ptr<ClientQuota::Grant> ClientQuota::hold(std::string_view key, std::size_t bytes) {
    auto& ledger = *ledger_;
    const auto found = ledger.per_key.find(key);
    const std::size_t key_bytes = found == ledger.per_key.end() ? 0 : found->second.bytes;
    if (bytes > ledger.limits.bytes_per_key - std::min(key_bytes, ledger.limits.bytes_per_key) ||
        bytes > ledger.limits.bytes_total - std::min(ledger.total.bytes, ledger.limits.bytes_total)) {
        return nullptr;
    }
    auto& usage = found == ledger.per_key.end() ? ledger.per_key[std::string(key)] : found->second;
    usage.bytes += bytes;
    ledger.total.bytes += bytes;
    return std::unique_ptr<Grant>(new Grant(ledger_, std::string(key), bytes));
}

ClientQuota::Grant::Grant(std::shared_ptr<Ledger> ledger, std::string key, std::size_t bytes)
    : ledger_(std::move(ledger)), key_(std::move(key)), bytes_(bytes) {}

bool ClientQuota::Grant::begin_call() {
    if (call_) return true;
    auto& usage = ledger_->per_key[key_];
    if (usage.calls >= ledger_->limits.calls_per_key || ledger_->total.calls >= ledger_->limits.calls_total) {
        return false;
    }
    ++usage.calls;
    ++ledger_->total.calls;
    call_ = true;
    return true;
}

ClientQuota::Grant::~Grant() {
    auto& usage = ledger_->per_key[key_];
    usage.bytes -= bytes_;
    ledger_->total.bytes -= bytes_;
    if (call_) {
        --usage.calls;
        --ledger_->total.calls;
    }
    if (usage.calls == 0 && usage.bytes == 0) ledger_->per_key.erase(key_);
}

}  // namespace orbitdesk::gateway
