#include "agent/process_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace orbitdesk::agent {

namespace {

struct ProcessEntry {
    ProcessIdentity identity;
    pid_t parent = -1;
    pid_t group = -1;
};

// Reads /proc/PID/stat with plain system calls: the group watchdog uses this too, alone in a
// process forked from the agent.
std::optional<ProcessEntry> read_stat(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::array<char, 1024> buffer{};
    const ssize_t got = ::read(fd, buffer.data(), buffer.size() - 1);
    ::close(fd);
    if (got <= 0) return std::nullopt;
    const std::string text(buffer.data(), static_cast<std::size_t>(got));
    // The command name may hold spaces and parentheses: the fields start after the last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
    std::vector<std::string> fields;  // from field 3 (state) on
    std::size_t at = close + 2;
    while (at < text.size() && fields.size() < 20) {
        const auto space = text.find(' ', at);
        fields.push_back(text.substr(at, space == std::string::npos ? std::string::npos : space - at));
        if (space == std::string::npos) break;
        at = space + 1;
    }
    if (fields.size() < 20 || fields[0] == "Z") return std::nullopt;
    ProcessEntry entry;
    entry.identity.pid = pid;
    entry.parent = static_cast<pid_t>(std::strtol(fields[1].c_str(), nullptr, 10));
    entry.group = static_cast<pid_t>(std::strtol(fields[2].c_str(), nullptr, 10));
    entry.identity.start_time = std::strtoull(fields[19].c_str(), nullptr, 10);  // field 22
    return entry;
}

std::vector<ProcessEntry> all_processes() {
    std::vector<ProcessEntry> processes;
    DIR* proc = ::opendir("/proc");
    if (!proc) return processes;
    while (const dirent* item = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(item->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        if (auto entry = read_stat(static_cast<pid_t>(pid))) processes.push_back(*entry);
    }
    ::closedir(proc);
    return processes;
}

}  // namespace

std::map<pid_t, std::vector<ProcessIdentity>> descendants_by_group(const std::set<pid_t>& groups) {
    const auto processes = all_processes();
    std::multimap<pid_t, const ProcessEntry*> children;
    for (const auto& entry : processes) children.emplace(entry.parent, &entry);
    std::map<pid_t, std::vector<ProcessIdentity>> found;
    std::set<pid_t> seen;
    for (const auto& member : processes) {
        if (!groups.contains(member.group)) continue;
        auto& listed = found[member.group];
        std::vector<const ProcessEntry*> frontier{&member};
        while (!frontier.empty()) {
            const ProcessEntry* entry = frontier.back();
            frontier.pop_back();
            if (!seen.insert(entry->identity.pid).second) continue;
            listed.push_back(entry->identity);
            const auto [first, last] = children.equal_range(entry->identity.pid);
            for (auto child = first; child != last; ++child) frontier.push_back(child->second);
        }
    }
    return found;
}

void signal_processes(const std::vector<ProcessIdentity>& processes, int signal_number) {
    for (const auto& process : processes) {
        const auto now = read_stat(process.pid);
        if (now && now->identity == process) ::kill(process.pid, signal_number);
    }
}

}  // namespace orbitdesk::agent
