#include "agent/secret_store.hpp"
#include "common/file_io.hpp"
#include "private_file.hpp"

namespace orbitdesk::agent {

namespace {

constexpr std::size_t kMaxSecretsFileBytes = 4 * 1024 * 1024;

// One line per attribute, so that no two sets of attributes give the same entry name.
std::string entry_name(const SecretAttributes& attributes) {
    std::string name;
    for (const auto& [attribute, value] : attributes) name += attribute + "=" + value + "\n";
    return name;
}

class FileSecretStore final : public SecretStore {
public:
    explicit FileSecretStore(std::filesystem::path file) : file_(std::move(file)) {}

    Result<std::optional<std::string>> lookup(const SecretAttributes& attributes) override {
        using R = Result<std::optional<std::string>>;
        auto entries = read();
        if (!entries) return R::failure(entries.error());
        const auto found = entries.value().find(entry_name(attributes));
        if (found == entries.value().end() || !found->is_string()) return R::success(std::nullopt);
        return R::success(found->get<std::string>());
    }

    Status store(const SecretAttributes& attributes, std::string_view value) override {
        auto entries = read();
        if (!entries) return Status::failure(entries.error());
        Json updated = std::move(entries).value();
        updated[entry_name(attributes)] = std::string(value);
        return write(updated);
    }

    Status remove(const SecretAttributes& attributes) override {
        auto entries = read();
        if (!entries) return Status::failure(entries.error());
        Json updated = std::move(entries).value();
        if (updated.erase(entry_name(attributes)) == 0) return ok_status();
        return write(updated);
    }

private:
    Result<Json> read() const {
        using R = Result<Json>;
        if (!std::filesystem::exists(std::filesystem::symlink_status(file_)))
            return R::success(Json::object());
        auto text = read_private_file(file_, kMaxSecretsFileBytes);
        if (!text) return R::failure("cannot use secrets file " + file_.string() + ": " + text.error());
        bool too_deep = false;
        auto document = parse_json_limited(text.value(), too_deep);
        if (!document || !document->is_object())
            return R::failure("secrets file " + file_.string() + " does not hold a JSON object");
        return R::success(std::move(*document));
    }

    Status write(const Json& entries) const {
        if (auto written = replace_file_atomically(file_, entries.dump(), 0600); !written)
            return Status::failure("cannot write " + file_.string() + ": " + written.error());
        return ok_status();
    }

    std::filesystem::path file_;
};

}  // namespace

std::unique_ptr<SecretStore> open_secrets_file(std::filesystem::path file) {
    return std::make_unique<FileSecretStore>(std::move(file));
}

}  // namespace orbitdesk::agent
