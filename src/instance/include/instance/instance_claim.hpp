#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orbitdesk::instance {

// Where the running instance of one user's profile is found: a lock file, held for the instance's
// whole life, and the socket on which it takes the arguments of later launches.
struct InstanceRendezvous {
    std::filesystem::path lock_file;
    std::filesystem::path socket_file;
};

// In $XDG_RUNTIME_DIR (an absolute one; the user's own 0700 folder), named after the
// configuration folder so that separate profiles (other XDG_CONFIG_HOME) stay separate;
// without a runtime folder, inside the configuration folder itself.
InstanceRendezvous instance_rendezvous(const std::filesystem::path& config_dir,
                                       const std::optional<std::string>& runtime_dir);

// The first instance's side: the lock and the listening socket (non-blocking, close-on-exec,
// 0600). Closing it frees the rendezvous for the next launch.
class PrimaryInstance {
public:
    PrimaryInstance(int lock_fd, int listen_fd, std::filesystem::path socket_file);
    ~PrimaryInstance();
    PrimaryInstance(const PrimaryInstance&) = delete;
    PrimaryInstance& operator=(const PrimaryInstance&) = delete;

    // The listening socket, to be watched for readability on the main loop.
    [[nodiscard]] int descriptor() const { return listen_fd_; }

    // Takes one pending handover: the arguments a later launch of the same user sent. Nothing when
    // none is pending, or when the peer is another user or sent no valid argument list. A valid
    // sender is answered, which lets it exit.
    std::optional<std::vector<std::string>> take_handover();

private:
    int lock_fd_;
    int listen_fd_;
    std::filesystem::path socket_file_;
};

struct InstanceClaim {
    enum class Outcome {
        primary,      // this process is the instance; `primary` holds the rendezvous
        handed_over,  // another instance runs and took this launch's arguments: exit
        unanswered,   // another instance holds the rendezvous but did not take them: exit
        unavailable,  // the rendezvous cannot be used (see `detail`): run without one
    };
    Outcome outcome = Outcome::unavailable;
    std::unique_ptr<PrimaryInstance> primary;
    std::string detail;
};

// Becomes the instance, or hands `arguments` to the one that runs, waiting up to `patience` for it
// to take them (it may still be starting).
InstanceClaim claim_instance(const InstanceRendezvous& rendezvous, const std::vector<std::string>& arguments,
                             std::chrono::milliseconds patience = std::chrono::seconds(5));

}  // namespace orbitdesk::instance
