#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orbitdesk::agent {

struct ProcessStat {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
};

// Every live process (zombies have ended and do not count), from /proc/<pid>/stat.
inline std::vector<ProcessStat> live_processes() {
    std::vector<ProcessStat> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        ProcessStat process{std::stoi(name)};
        fields >> state >> process.parent >> process.group;
        if (state != "Z") found.push_back(process);
    }
    return found;
}

// The processes whose process group is `group`.
inline std::vector<pid_t> group_members(pid_t group) {
    std::vector<pid_t> members;
    for (const auto& process : live_processes()) {
        if (process.group == group) members.push_back(process.pid);
    }
    return members;
}

// Processes whose parent is `parent` but which are in a process group of their own.
inline std::vector<pid_t> children_outside_group(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& process : live_processes()) {
        if (process.parent == parent && process.group != parent) found.push_back(process.pid);
    }
    return found;
}

// Live processes with this argument on their command line (a unique one marks a test's own).
inline std::vector<pid_t> processes_with_argument(const std::string& argument) {
    std::vector<pid_t> found;
    for (const auto& process : live_processes()) {
        std::ifstream file("/proc/" + std::to_string(process.pid) + "/cmdline");
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::istringstream arguments(text);
        for (std::string each; std::getline(arguments, each, '\0');) {
            if (each == argument) found.push_back(process.pid);
        }
    }
    return found;
}

// A `sleep` duration no other test uses, to find the sleeps of one test by.
inline std::string unique_sleep_seconds() {
    static int next = 0;
    return "300." + std::to_string(::getpid()) + std::to_string(next++);
}

inline bool wait_for_no_members(pid_t group, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!group_members(group).empty()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace orbitdesk::agent
