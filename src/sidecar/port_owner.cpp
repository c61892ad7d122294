#include "sidecar/port_owner.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <filesystem>
#include <sstream>
#include <string>

#include "common/file_io.hpp"

namespace orbitdesk::sidecar {
namespace {

constexpr std::string_view kListenState = "0A";

template <typename Number>
bool parse_hex(std::string_view text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc{} && end == text.data() + text.size() && !text.empty();
}

// The kernel prints each 32-bit word of an address as the number it is in memory, so a word is
// compared with the network-order value it would hold.
bool takes_loopback_connections(std::string_view address) {
    const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
    if (address.size() == 8) {
        std::uint32_t word = 0;
        return parse_hex(address, word) && (word == loopback || word == 0);
    }
    if (address.size() != 32) return false;
    std::array<std::uint32_t, 4> words{};
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!parse_hex(address.substr(i * 8, 8), words[i])) return false;
    }
    if (words[0] != 0 || words[1] != 0) return false;
    const bool any = words[2] == 0 && words[3] == 0;
    const bool mapped_v4 = words[2] == htonl(0xFFFF) && (words[3] == loopback || words[3] == 0);
    return any || mapped_v4;
}

std::optional<std::vector<TcpListener>> read_listeners(const char* table_path, std::uint16_t port) {
    const auto table = read_whole_file(table_path);
    if (!table) return std::nullopt;
    return loopback_listeners_in(table.value(), port);
}

bool process_holds_socket(pid_t pid, std::uint64_t inode) {
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    std::error_code error;
    const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fd";
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code link_error;
        if (std::filesystem::read_symlink(entry->path(), link_error).native() == wanted) return true;
    }
    return false;
}

}  // namespace

std::vector<TcpListener> loopback_listeners_in(std::string_view table, std::uint16_t port) {
    std::vector<TcpListener> listeners;
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line);  // the column titles
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid_text, timeout, inode_text;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid_text >>
              timeout >> inode_text)) {
            continue;
        }
        const auto colon = local.rfind(':');
        std::uint16_t local_port = 0;
        TcpListener listener;
        if (state != kListenState || colon == std::string::npos ||
            !parse_hex(std::string_view(local).substr(colon + 1), local_port) || local_port != port ||
            !takes_loopback_connections(std::string_view(local).substr(0, colon))) {
            continue;
        }
        const auto [uid_end, uid_error] =
            std::from_chars(uid_text.data(), uid_text.data() + uid_text.size(), listener.uid);
        const auto [inode_end, inode_error] =
            std::from_chars(inode_text.data(), inode_text.data() + inode_text.size(), listener.inode);
        if (uid_error != std::errc{} || inode_error != std::errc{} ||
            uid_end != uid_text.data() + uid_text.size() ||
            inode_end != inode_text.data() + inode_text.size()) {
            continue;
        }
        listeners.push_back(listener);
    }
    return listeners;
}

bool port_served_by_this_user(std::uint16_t port, std::optional<pid_t> launched) {
    auto listeners = read_listeners("/proc/net/tcp", port);
    if (!listeners) return false;
    // A system without IPv6 has no tcp6 table.
    if (auto more = read_listeners("/proc/net/tcp6", port)) {
        listeners->insert(listeners->end(), more->begin(), more->end());
    }
    if (listeners->empty()) return false;
    const uid_t user = ::geteuid();
    for (const auto& listener : *listeners) {
        if (listener.uid != user) return false;
        if (launched && !process_holds_socket(*launched, listener.inode)) return false;
    }
    return true;
}

}  // namespace orbitdesk::sidecar
