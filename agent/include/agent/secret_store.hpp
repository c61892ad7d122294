#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/secret_references.hpp"
#include "common/result.hpp"

namespace orbitdesk::agent {

// The attributes that find one stored secret: always {"app": "orbitdesk-edge"}, then
// {"server": ID, "name": NAME} for a server's secret or {"kind": KIND} for one of the agent's own.
using SecretAttributes = std::map<std::string, std::string>;

inline constexpr const char* kSecretApp = "orbitdesk-edge";

SecretAttributes server_secret_attributes(const SecretKey& key);
SecretAttributes agent_secret_attributes(std::string_view kind);
// What a keyring manager shows for the item.
std::string secret_label(const SecretAttributes& attributes);

// Where the secrets live: the system keyring, or a private file where there is none. Calls may
// block (a keyring may ask the user to unlock it), so they run on a thread of their own.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The stored value, none when there is no such item.
    virtual Result<std::optional<std::string>> lookup(const SecretAttributes& attributes) = 0;
    // Stores `value`, replacing the item with the same attributes.
    virtual Status store(const SecretAttributes& attributes, std::string_view value) = 0;
    // Deletes the item; deleting one that does not exist is no error.
    virtual Status remove(const SecretAttributes& attributes) = 0;
};

// The Secret Service of the session bus (libsecret), when one answers; else why not. Never
// starts a bus: without DBUS_SESSION_BUS_ADDRESS or $XDG_RUNTIME_DIR/bus there is none.
Result<std::unique_ptr<SecretStore>> connect_keyring();

inline constexpr const char* kSecretsFileName = "secrets.json";

// The stand-in where no Secret Service answers: one JSON object in `file`, written atomically
// with mode 0600 and read only when it is a regular file of this user open to nobody else.
std::unique_ptr<SecretStore> open_secrets_file(std::filesystem::path file);

}  // namespace orbitdesk::agent
