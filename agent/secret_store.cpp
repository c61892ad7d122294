#include "agent/secret_store.hpp"

namespace orbitdesk::agent {

SecretAttributes server_secret_attributes(const SecretKey& key) {
    return {{"app", kSecretApp}, {"server", key.server}, {"name", key.name}};
}

SecretAttributes agent_secret_attributes(std::string_view kind) {
    return {{"app", kSecretApp}, {"kind", std::string(kind)}};
}

std::string secret_label(const SecretAttributes& attributes) {
    const auto kind = attributes.find("kind");
    if (kind != attributes.end()) return "OrbitDesk Zive " + kind->second;
    const auto server = attributes.find("server");
    const auto name = attributes.find("name");
    return "OrbitDesk Zive " + (server == attributes.end() ? std::string() : server->second) + " " +
           (name == attributes.end() ? std::string() : name->second);
}

}  // namespace orbitdesk::agent
