#pragma once

#include <compare>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/json_document.hpp"

namespace orbitdesk::agent {

// One secret of a server: a variable or header `name` of server `server`.
struct SecretKey {
    std::string server;
    std::string name;
    auto operator<=>(const SecretKey&) const = default;
};

struct ClearSecret {
    SecretKey key;
    std::string value;
};

// A variable whose name holds one of the words of config/secret_words.json, in any case.
bool is_secret_name(std::string_view name);

// The string that stands for a stored secret in the files and the record: "${keyring:SERVER/NAME}".
// A string, so every reader that expects env values to be strings still reads the file; the
// "${...}" form cannot be mistaken for a token or a password a user types.
std::string secret_reference(const SecretKey& key);
// The secret a reference names (split at its last "/": a server id may hold one, a variable name
// does not), or none for any other text.
std::optional<SecretKey> parse_secret_reference(std::string_view text);

// Replaces every clear secret value in the servers of a record, or of a partial update, by its
// reference and answers the values taken out. Looked at: the `env` and `headers` of each entry of
// `installedMCPs` and `mcp_json.mcpServers`. A value is secret when its name is a secret name, a
// header is `Authorization`, or the server's installed entry lists the name in `secretNames`
// (taken from `record`, else from `installed_fallback`, for an update that sends only mcp_json).
std::vector<ClearSecret> take_out_secrets(Json& record, const Json& installed_fallback);

// The same for an MCP document alone ({"mcpServers": ...}), with the marks of `installed`.
std::vector<ClearSecret> take_out_document_secrets(Json& document, const Json& installed);

// Every secret that the servers of a record refer to.
std::set<SecretKey> referenced_secrets(const Json& record);

}  // namespace orbitdesk::agent
