#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace orbitdesk::agent {

// One process as /proc showed it; the start time tells it apart from a later one given the same
// pid.
struct ProcessIdentity {
    pid_t pid = -1;
    std::uint64_t start_time = 0;
    bool operator==(const ProcessIdentity&) const = default;
};

// For each of these process groups, its members and every process descending from one of them,
// however it left the group (setsid, setpgid), as long as its line of parents still leads back.
// One pass over /proc whatever the number of groups.
std::map<pid_t, std::vector<ProcessIdentity>> descendants_by_group(const std::set<pid_t>& groups);

// Sends the signal to each process that is still the one listed.
void signal_processes(const std::vector<ProcessIdentity>& processes, int signal_number);

}  // namespace orbitdesk::agent
