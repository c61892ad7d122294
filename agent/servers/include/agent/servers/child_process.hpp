#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace orbitdesk::agent::servers {

struct LaunchSpec {
    std::filesystem::path program;  // resolved already: no search happens here
    std::vector<std::string> args;  // without the program
    std::map<std::string, std::string> env;
    std::filesystem::path working_dir;
};

// A started child: its pid (also its process group id) and our ends of its standard streams.
struct SpawnedChild {
    pid_t pid = -1;
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
};

// Starts the program as the leader of a new process group, with piped stdin, stdout and stderr
// and no other descriptor, default signal dispositions and an empty signal mask. Our pipe ends
// are close-on-exec and non-blocking. Fails with the system's reason when it cannot be executed.
Result<SpawnedChild> spawn_in_own_group(const LaunchSpec& spec);

// How a child ended.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;
    // A hosted server's connection, which has neither: why it ended.
    std::string ended;
};
ExitStatus decode_wait_status(int status);

// "code N", "signal SIGNAME", or why a connection ended.
std::string describe_exit(const ExitStatus& status);

}  // namespace orbitdesk::agent::servers
