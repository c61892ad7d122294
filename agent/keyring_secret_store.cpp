#include <libsecret/secret.h>

#include <cstdlib>

#include "agent/secret_store.hpp"

namespace orbitdesk::agent {

namespace {

const SecretSchema* schema() {
    // DONT_MATCH_NAME: items are found by their attributes alone, also by other tools
    // (secret-tool) that do not name this schema.
    static const SecretSchema kSchema = {"com.orbitdesk.edge.Secret",
                                         SECRET_SCHEMA_DONT_MATCH_NAME,
                                         {{"app", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                         0,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};
    return &kSchema;
}

// A GHashTable of the attributes; it borrows the strings of `attributes`.
GHashTable* attribute_table(const SecretAttributes& attributes) {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    for (const auto& [name, value] : attributes) {
        g_hash_table_insert(table, const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
    }
    return table;
}

std::string take_message(GError* error) {
    std::string message = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return message;
}

bool session_bus_exists() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0')
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && *runtime == '/' &&
           std::filesystem::exists(std::filesystem::path(runtime) / "bus");
}

class KeyringSecretStore final : public SecretStore {
public:
    explicit KeyringSecretStore(SecretService* service) : service_(service) {}
    ~KeyringSecretStore() override { g_object_unref(service_); }
    KeyringSecretStore(const KeyringSecretStore&) = delete;
    KeyringSecretStore& operator=(const KeyringSecretStore&) = delete;

    Result<std::optional<std::string>> lookup(const SecretAttributes& attributes) override {
        using R = Result<std::optional<std::string>>;
        GHashTable* table = attribute_table(attributes);
        GError* error = nullptr;
        ::SecretValue* value = secret_service_lookup_sync(service_, schema(), table, nullptr, &error);
        g_hash_table_unref(table);
        if (error != nullptr) return R::failure("the keyring could not be read: " + take_message(error));
        if (value == nullptr) return R::success(std::nullopt);
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        std::string text(bytes, length);
        secret_value_unref(value);
        return R::success(std::move(text));
    }

    Status store(const SecretAttributes& attributes, std::string_view text) override {
        GHashTable* table = attribute_table(attributes);
        ::SecretValue* value = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
        GError* error = nullptr;
        const std::string label = secret_label(attributes);
        const gboolean stored = secret_service_store_sync(
            service_, schema(), table, SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error);
        secret_value_unref(value);
        g_hash_table_unref(table);
        if (!stored) return Status::failure("the keyring did not store the secret: " + take_message(error));
        return ok_status();
    }

    Status remove(const SecretAttributes& attributes) override {
        GHashTable* table = attribute_table(attributes);
        GError* error = nullptr;
        secret_service_clear_sync(service_, schema(), table, nullptr, &error);
        g_hash_table_unref(table);
        if (error != nullptr)
            return Status::failure("the keyring did not delete the secret: " + take_message(error));
        return ok_status();
    }

private:
    SecretService* service_;
};

}  // namespace

Result<std::unique_ptr<SecretStore>> connect_keyring() {
    using R = Result<std::unique_ptr<SecretStore>>;
    if (!session_bus_exists()) return R::failure("there is no D-Bus session bus");
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (service == nullptr) return R::failure("no Secret Service answers: " + take_message(error));
    return R::success(std::make_unique<KeyringSecretStore>(service));
}

}  // namespace orbitdesk::agent
