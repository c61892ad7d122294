#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace orbitdesk::gateway {

struct QuotaLimits {
    std::size_t calls_per_key = 128;
    std::size_t calls_total = 256;
    std::size_t bytes_per_key = 32 * 1024 * 1024;
    std::size_t bytes_total = 64 * 1024 * 1024;
};

// What the endpoint's clients hold at one moment, per credential and in all: request bodies being
// read or carried by a call, and tool calls in flight. A hold is a QuotaGrant that gives back what
// it holds when it goes.
class ClientQuota {
public:
    explicit ClientQuota(QuotaLimits limits);

    class Grant {
    public:
        Grant(const Grant&) = delete;
        Grant& operator=(const Grant&) = delete;
        ~Grant();
        // Counts this hold as a call in flight; false (and nothing counted) past a call limit.
        [[nodiscard]] bool begin_call();

    private:
        friend class ClientQuota;
        struct Ledger;
        Grant(std::shared_ptr<Ledger> ledger, std::string key, std::size_t bytes);
        std::shared_ptr<Ledger> ledger_;
        std::string key_;
        std::size_t bytes_;
        bool call_ = false;
    };

    // Holds `bytes` for the credential `key`; nothing when that would pass a byte limit.
    [[nodiscard]] std::unique_ptr<Grant> hold(std::string_view key, std::size_t bytes);

    [[nodiscard]] const QuotaLimits& limits() const;

private:
    std::shared_ptr<Grant::Ledger> ledger_;
};

}  // namespace orbitdesk::gateway
