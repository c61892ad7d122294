#include "agent/secret_references.hpp"

#include <algorithm>
#include <cctype>

#include "agent/secret_words.hpp"

namespace orbitdesk::agent {

namespace {

constexpr std::string_view kReferenceStart = "${keyring:";
constexpr std::string_view kReferenceEnd = "}";
constexpr std::array<std::string_view, 2> kSecretFields = {"env", "headers"};

bool contains_ignoring_case(std::string_view text, std::string_view word) {
    return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) ==
                      std::toupper(static_cast<unsigned char>(b));
           }) != text.end();
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && contains_ignoring_case(a, b);
}

bool is_marked_secret(const Json& installed_entry, const std::string& name) {
    if (!installed_entry.is_object()) return false;
    const auto marks = installed_entry.find("secretNames");
    if (marks == installed_entry.end() || !marks->is_array()) return false;
    return std::any_of(marks->begin(), marks->end(), [&name](const Json& mark) { return mark == name; });
}

bool is_secret_field(std::string_view field, const std::string& name, const Json& installed_entry) {
    if (is_secret_name(name) || is_marked_secret(installed_entry, name)) return true;
    return field == "headers" && equals_ignoring_case(name, "authorization");
}

const Json& entry_of(const Json& map, const std::string& id) {
    static const Json kNone;
    if (!map.is_object()) return kNone;
    const auto found = map.find(id);
    return found == map.end() ? kNone : *found;
}

void take_out_of_servers(Json& servers, const Json& installed, std::vector<ClearSecret>& taken) {
    if (!servers.is_object()) return;
    for (auto& [id, entry] : servers.items()) {
        if (!entry.is_object()) continue;
        const Json& marks = entry_of(installed, id);
        for (const auto field : kSecretFields) {
            const auto values = entry.find(std::string(field));
            if (values == entry.end() || !values->is_object()) continue;
            for (auto& [name, value] : values->items()) {
                if (!value.is_string() || !is_secret_field(field, name, marks)) continue;
                const auto& text = value.get_ref<const std::string&>();
                if (text.empty() || parse_secret_reference(text)) continue;
                SecretKey key{id, name};
                taken.push_back(ClearSecret{key, text});
                value = secret_reference(key);
            }
        }
    }
}

void collect_references(const Json& servers, std::set<SecretKey>& found) {
    if (!servers.is_object()) return;
    for (const auto& [id, entry] : servers.items()) {
        if (!entry.is_object()) continue;
        for (const auto field : kSecretFields) {
            const auto values = entry.find(std::string(field));
            if (values == entry.end() || !values->is_object()) continue;
            for (const auto& [name, value] : values->items()) {
                if (!value.is_string()) continue;
                if (auto key = parse_secret_reference(value.get_ref<const std::string&>()))
                    found.insert(*key);
            }
        }
    }
}

const Json& launch_records(const Json& record) {
    static const Json kNone;
    const auto document = record.find("mcp_json");
    if (document == record.end() || !document->is_object()) return kNone;
    const auto servers = document->find("mcpServers");
    return servers == document->end() ? kNone : *servers;
}

}  // namespace

bool is_secret_name(std::string_view name) {
    return std::any_of(kSecretWords.begin(), kSecretWords.end(),
                       [name](std::string_view word) { return contains_ignoring_case(name, word); });
}

std::string secret_reference(const SecretKey& key) {
    return std::string(kReferenceStart) + key.server + "/" + key.name + std::string(kReferenceEnd);
}

std::optional<SecretKey> parse_secret_reference(std::string_view text) {
    if (!text.starts_with(kReferenceStart) || !text.ends_with(kReferenceEnd)) return std::nullopt;
    text.remove_prefix(kReferenceStart.size());
    text.remove_suffix(kReferenceEnd.size());
    const auto slash = text.rfind('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size()) return std::nullopt;
    return SecretKey{std::string(text.substr(0, slash)), std::string(text.substr(slash + 1))};
}

std::vector<ClearSecret> take_out_secrets(Json& record, const Json& installed_fallback) {
    std::vector<ClearSecret> taken;
    if (!record.is_object()) return taken;
    const auto installed = record.find("installedMCPs");
    const Json marks = installed != record.end() ? *installed : installed_fallback;
    if (installed != record.end()) take_out_of_servers(*installed, marks, taken);
    if (const auto document = record.find("mcp_json"); document != record.end()) {
        auto more = take_out_document_secrets(*document, marks);
        taken.insert(taken.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return taken;
}

std::vector<ClearSecret> take_out_document_secrets(Json& document, const Json& installed) {
    std::vector<ClearSecret> taken;
    if (!document.is_object()) return taken;
    if (const auto servers = document.find("mcpServers"); servers != document.end())
        take_out_of_servers(*servers, installed, taken);
    return taken;
}

std::set<SecretKey> referenced_secrets(const Json& record) {
    std::set<SecretKey> found;
    if (!record.is_object()) return found;
    if (const auto installed = record.find("installedMCPs"); installed != record.end())
        collect_references(*installed, found);
    collect_references(launch_records(record), found);
    return found;
}

}  // namespace orbitdesk::agent
