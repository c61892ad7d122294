#pragma once

#include <spdlog/logger.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "agent/secret_vault.hpp"

namespace orbitdesk::agent {

// The serving thread's side of the servers' secrets: their values, only for the environments of
// the servers about to start, and the deletion of the items that no server refers to any more.
class ServerSecrets {
public:
    ServerSecrets(boost::asio::io_context& io, SecretVault& vault, std::chrono::milliseconds removal_delay,
                  std::shared_ptr<spdlog::logger> log);

    void remember(const SecretValues& values);
    [[nodiscard]] bool knows(const SecretKey& key) const { return values_.contains(key); }

    // Replaces each reference among a server's variables by its value; a variable whose secret is
    // not stored is left out, and the log names it.
    void resolve(const std::string& server_id, std::map<std::string, std::string>& env) const;

    // The record now refers to `referenced`: the secrets it no longer refers to are deleted after
    // the removal delay, unless by then it refers to them again.
    void references_changed(std::set<SecretKey> referenced);

    // The agent stops: what waits for deletion is deleted now (nobody can undo any more).
    void delete_waiting_now();

private:
    struct Waiting {
        std::unique_ptr<boost::asio::steady_timer> timer;
        std::set<SecretKey> dropped;
    };
    void delete_if_unused(const std::set<SecretKey>& dropped);

    boost::asio::io_context& io_;
    SecretVault& vault_;
    std::chrono::milliseconds removal_delay_;
    std::shared_ptr<spdlog::logger> log_;
    SecretValues values_;
    std::set<SecretKey> referenced_;
    std::map<std::uint64_t, Waiting> waiting_;
    std::uint64_t next_waiting_ = 0;
};

}  // namespace orbitdesk::agent
