#pragma once

#include <spdlog/logger.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/secret_references.hpp"
#include "agent/secret_store.hpp"
#include "common/result.hpp"

namespace orbitdesk::agent {

using SecretValues = std::map<SecretKey, std::string>;

// What the vault found when it opened.
struct VaultOpened {
    std::string access_token;      // empty when none could be loaded or made
    SecretValues values;           // the referenced secrets that exist
    std::vector<SecretKey> moved;  // clear values now stored (names for the log, never values)
    bool in_file = false;          // no keyring: secrets are kept in the private secrets file
};

// The agent's way to its secrets: every call of the secret store runs on a thread of its own, one
// at a time in order, and the answer is posted to `serving`; a keyring that asks the user to
// unlock it holds up only what waits for a secret. The store is chosen when the vault opens: the
// Secret Service when one answers (and takes the first secrets), else the private secrets file
// in the data folder, which is said once in the log.
class SecretVault {
public:
    SecretVault(boost::asio::any_io_executor serving, std::filesystem::path data_dir, bool use_keyring,
                std::shared_ptr<spdlog::logger> log);
    ~SecretVault();
    SecretVault(const SecretVault&) = delete;
    SecretVault& operator=(const SecretVault&) = delete;

    // The first call: picks the store, loads (or makes) the MCP access token, stores the `clear`
    // values found in the files and looks up the `referenced` secrets.
    void open(std::vector<ClearSecret> clear, std::set<SecretKey> referenced,
              std::function<void(VaultOpened)> done);
    // The calls below wait for their answer: they are for the storage thread's jobs, so a request
    // that needs a secret and the files it goes into keeps its place among the other saves.
    // Stores `values` (the last of one key wins), then looks up `wanted`; answers the values of
    // both, or the first failure (the values before it are stored).
    Result<SecretValues> store(const std::vector<ClearSecret>& values, const std::set<SecretKey>& wanted);
    Result<std::optional<std::string>> lookup(const SecretKey& key);
    Status store_access_token(const std::string& token);
    // Returns once every call made before has been answered.
    void wait_pending();
    // Deletes the items; a failure is logged.
    void remove(std::vector<SecretKey> keys);

    // Known once open() has answered (on the serving thread).
    [[nodiscard]] std::optional<bool> in_file() const { return in_file_; }

private:
    // Runs `job` on the vault's thread and `answer(result)` on the serving thread.
    template <typename T>
    void run(std::function<T()> job, std::function<void(T)> answer);
    // Runs `job` on the vault's thread and waits for its result.
    template <typename T>
    T wait_for(std::function<T()> job);
    void use_file(const std::string& reason);

    boost::asio::any_io_executor serving_;
    std::filesystem::path data_dir_;
    bool use_keyring_;
    std::shared_ptr<spdlog::logger> log_;
    std::unique_ptr<SecretStore> store_;  // touched only on the vault's thread
    bool store_in_file_ = false;          // likewise
    std::optional<bool> in_file_;         // the serving thread's copy
    boost::asio::thread_pool thread_{1};
};

}  // namespace orbitdesk::agent
