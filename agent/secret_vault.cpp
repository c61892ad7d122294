#include "agent/secret_vault.hpp"

#include <boost/asio/post.hpp>
#include <future>

#include "agent/mcp_access_token.hpp"
#include "common/file_io.hpp"
#include "common/log_text.hpp"

namespace orbitdesk::agent {

namespace {

constexpr const char* kNotOpen = "the secret store is not open";

std::string names_of(const std::vector<SecretKey>& keys) {
    std::string names;
    for (const auto& key : keys)
        names += (names.empty() ? "" : ", ") + escape_for_log(key.server + "/" + key.name);
    return names;
}

}  // namespace

SecretVault::SecretVault(boost::asio::any_io_executor serving, std::filesystem::path data_dir,
                         bool use_keyring, std::shared_ptr<spdlog::logger> log)
    : serving_(std::move(serving)),
      data_dir_(std::move(data_dir)),
      use_keyring_(use_keyring),
      log_(std::move(log)) {}

// A call under way (a keyring prompt, say) is waited for; the answers are never delivered.
SecretVault::~SecretVault() { thread_.join(); }

template <typename T>
void SecretVault::run(std::function<T()> job, std::function<void(T)> answer) {
    boost::asio::post(thread_, [this, job = std::move(job), answer = std::move(answer)]() mutable {
        std::optional<T> result;
        try {
            result.emplace(job());
        } catch (const std::exception& failure) {
            log_->error("A secret store call failed: {}", escape_for_log(failure.what()));
            return;
        }
        boost::asio::post(serving_, [answer = std::move(answer), result = std::move(*result)]() mutable {
            answer(std::move(result));
        });
    });
}

template <typename T>
T SecretVault::wait_for(std::function<T()> job) {
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(job));
    auto answer = task->get_future();
    boost::asio::post(thread_, [task] { (*task)(); });
    return answer.get();  // a failure of the store is thrown here, to the job that waits
}

void SecretVault::use_file(const std::string& reason) {
    const auto file = data_dir_ / kSecretsFileName;
    log_->warn("No keyring ({}): secrets are kept in {}, a file only you can read", escape_for_log(reason),
               file.string());
    // Only the agent writes its secrets file, and only once it is open: what a write cut short
    // left beside it goes now, never while anyone else merely reads the file.
    remove_leftover_temporaries(data_dir_, {kSecretsFileName});
    store_ = open_secrets_file(file);
    store_in_file_ = true;
}

void SecretVault::open(std::vector<ClearSecret> clear, std::set<SecretKey> referenced,
                       std::function<void(VaultOpened)> done) {
    run<VaultOpened>(
        [this, clear = std::move(clear), referenced = std::move(referenced)] {
            if (use_keyring_) {
                auto keyring = connect_keyring();
                if (keyring) {
                    store_ = std::move(keyring).value();
                    log_->info("Secrets are kept in the keyring (Secret Service)");
                } else {
                    use_file(keyring.error());
                }
            } else {
                use_file("not asked to use one");
            }
            VaultOpened opened;
            auto token = load_or_create_access_token(*store_, data_dir_, *log_);
            if (!token && !store_in_file_) {
                use_file("the keyring did not answer: " + token.error());
                token = load_or_create_access_token(*store_, data_dir_, *log_);
            }
            if (token) {
                opened.access_token = std::move(token).value();
            } else {
                log_->error("No MCP access token: {}", escape_for_log(token.error()));
            }
            for (const auto& [key, value] : clear) {
                auto stored = store_->store(server_secret_attributes(key), value);
                if (!stored && !store_in_file_) {
                    use_file("the keyring did not take a secret: " + stored.error());
                    stored = store_->store(server_secret_attributes(key), value);
                }
                if (!stored) {
                    log_->error("Could not store secret {}: {}", names_of({key}),
                                escape_for_log(stored.error()));
                    continue;
                }
                // A value is often both in the installed entry and in the launch record.
                if (!opened.values.contains(key)) opened.moved.push_back(key);
                opened.values[key] = value;
            }
            for (const auto& key : referenced) {
                if (opened.values.contains(key)) continue;
                auto found = store_->lookup(server_secret_attributes(key));
                if (!found) {
                    log_->error("Could not read secret {}: {}", names_of({key}),
                                escape_for_log(found.error()));
                } else if (found.value()) {
                    opened.values[key] = std::move(*found.value());
                }
            }
            opened.in_file = store_in_file_;
            return opened;
        },
        [this, done = std::move(done)](VaultOpened opened) {
            in_file_ = opened.in_file;
            done(std::move(opened));
        });
}

Result<SecretValues> SecretVault::store(const std::vector<ClearSecret>& values,
                                        const std::set<SecretKey>& wanted) {
    return wait_for<Result<SecretValues>>([this, &values, &wanted] {
        using R = Result<SecretValues>;
        if (!store_) return R::failure(kNotOpen);
        SecretValues answered;
        for (const auto& [key, value] : values) answered[key] = value;
        for (const auto& [key, value] : answered) {
            if (auto stored = store_->store(server_secret_attributes(key), value); !stored)
                return R::failure(stored.error());
        }
        for (const auto& key : wanted) {
            if (answered.contains(key)) continue;
            auto found = store_->lookup(server_secret_attributes(key));
            if (!found) return R::failure(found.error());
            if (found.value()) answered[key] = std::move(*found.value());
        }
        return R::success(std::move(answered));
    });
}

Result<std::optional<std::string>> SecretVault::lookup(const SecretKey& key) {
    return wait_for<Result<std::optional<std::string>>>([this, &key] {
        if (!store_) return Result<std::optional<std::string>>::failure(kNotOpen);
        return store_->lookup(server_secret_attributes(key));
    });
}

Status SecretVault::store_access_token(const std::string& token) {
    return wait_for<Status>([this, &token] {
        if (!store_) return Status::failure(kNotOpen);
        return store_->store(agent_secret_attributes(kMcpAccessTokenKind), token);
    });
}

void SecretVault::remove(std::vector<SecretKey> keys) {
    run<bool>(
        [this, keys = std::move(keys)] {
            if (!store_) return false;
            for (const auto& key : keys) {
                if (auto removed = store_->remove(server_secret_attributes(key)); !removed)
                    log_->error("Could not delete secret {}: {}", names_of({key}),
                                escape_for_log(removed.error()));
            }
            log_->info("Deleted the secrets no server uses any more: {}", names_of(keys));
            return true;
        },
        [](bool) {});
}

void SecretVault::wait_pending() {
    wait_for<bool>([] { return true; });
}

}  // namespace orbitdesk::agent
