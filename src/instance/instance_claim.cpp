#include "instance/instance_claim.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

namespace orbitdesk::instance {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// More than any real command line; a peer sending more is not a launch of this app.
constexpr std::size_t kMaxHandoverBytes = 256 * 1024;
constexpr std::string_view kAnswer = "raised\n";
constexpr auto kPeerTimeout = std::chrono::seconds(1);

std::string system_error_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// A stable short name for a folder: FNV-1a of its path, in hex.
std::string folder_digest(const fs::path& folder) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const unsigned char byte : folder.string()) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    constexpr char kDigits[] = "0123456789abcdef";
    std::string digest(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) digest[static_cast<std::size_t>(i)] = kDigits[hash & 0xf];
    return digest;
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

bool socket_address(const fs::path& file, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::string path = file.string();
    if (path.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Waits until the descriptor is readable or writable (`events`) or the deadline passes.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

bool write_all(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!wait_for(fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Reads until the peer closes its side, at most `limit` bytes; nothing on time-out or overflow.
std::optional<std::string> read_to_end(int fd, std::size_t limit, Clock::time_point deadline) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0) return text;
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
            if (text.size() > limit) return std::nullopt;
        } else if (errno == EAGAIN || errno == EINTR) {
            if (!wait_for(fd, POLLIN, deadline)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
}

bool peer_is_this_user(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           credentials.uid == ::geteuid();
}

InstanceClaim unavailable(std::string detail) {
    return InstanceClaim{InstanceClaim::Outcome::unavailable, nullptr, std::move(detail)};
}

InstanceClaim become_primary(Descriptor& lock, const fs::path& socket_file) {
    sockaddr_un address{};
    if (!socket_address(socket_file, address)) return unavailable(system_error_text(socket_file.string()));
    // Holding the lock makes any socket left here a leftover of an instance that ended.
    ::unlink(socket_file.c_str());
    Descriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.get() < 0) return unavailable(system_error_text("socket"));
    // Created without rights for anyone else; the rights are narrowed again in case the folder's
    // default ACL widened them.
    const mode_t previous_mask = ::umask(0177);
    const int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(previous_mask);
    if (bound != 0) return unavailable(system_error_text(socket_file.string()));
    if (::chmod(socket_file.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(listener.get(), 8) != 0) {
        const std::string detail = system_error_text(socket_file.string());
        ::unlink(socket_file.c_str());
        return unavailable(detail);
    }
    return InstanceClaim{InstanceClaim::Outcome::primary,
                         std::make_unique<PrimaryInstance>(lock.release(), listener.release(), socket_file),
                         {}};
}

// Connects to the running instance (retrying while it may still be setting up its socket), sends
// the arguments and waits for its answer.
InstanceClaim hand_over(const fs::path& socket_file, const std::vector<std::string>& arguments,
                        std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    sockaddr_un address{};
    if (!socket_address(socket_file, address)) return unavailable(system_error_text(socket_file.string()));
    const std::string message =
        nlohmann::json(arguments).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    for (;;) {
        Descriptor peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (peer.get() < 0) return unavailable(system_error_text("socket"));
        int connected = ::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
        if (connected != 0 && errno == EINPROGRESS && wait_for(peer.get(), POLLOUT, deadline)) {
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(peer.get(), SOL_SOCKET, SO_ERROR, &error, &length);
            connected = error == 0 ? 0 : -1;
        }
        if (connected == 0 && write_all(peer.get(), message, deadline)) {
            ::shutdown(peer.get(), SHUT_WR);
            const auto answer = read_to_end(peer.get(), kAnswer.size(), deadline);
            if (answer && *answer == kAnswer)
                return InstanceClaim{InstanceClaim::Outcome::handed_over, nullptr, {}};
            return InstanceClaim{InstanceClaim::Outcome::unanswered, nullptr,
                                 "the running instance did not answer"};
        }
        if (Clock::now() >= deadline) {
            return InstanceClaim{InstanceClaim::Outcome::unanswered, nullptr,
                                 "the running instance does not accept launches"};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

InstanceRendezvous instance_rendezvous(const fs::path& config_dir,
                                       const std::optional<std::string>& runtime_dir) {
    if (runtime_dir && !runtime_dir->empty() && fs::path(*runtime_dir).is_absolute()) {
        const std::string stem = "orbitdesk-edge-" + folder_digest(config_dir);
        const fs::path folder(*runtime_dir);
        return {folder / (stem + ".lock"), folder / (stem + ".sock")};
    }
    return {config_dir / "instance.lock", config_dir / "instance.sock"};
}

PrimaryInstance::PrimaryInstance(int lock_fd, int listen_fd, fs::path socket_file)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_file_(std::move(socket_file)) {}

PrimaryInstance::~PrimaryInstance() {
    // The socket goes first: a launch that finds the lock free must not meet a socket nobody serves.
    ::unlink(socket_file_.c_str());
    ::close(listen_fd_);
    ::close(lock_fd_);
}

std::optional<std::vector<std::string>> PrimaryInstance::take_handover() {
    for (;;) {
        Descriptor peer(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (peer.get() < 0) return std::nullopt;  // nothing pending (or an error not worth more)
        if (!peer_is_this_user(peer.get())) continue;
        const auto deadline = Clock::now() + kPeerTimeout;
        const auto text = read_to_end(peer.get(), kMaxHandoverBytes, deadline);
        if (!text) continue;
        const nlohmann::json parsed = nlohmann::json::parse(*text, nullptr, false);
        if (!parsed.is_array()) continue;
        std::vector<std::string> arguments;
        for (const auto& argument : parsed) {
            if (!argument.is_string()) break;
            arguments.push_back(argument.get<std::string>());
        }
        if (arguments.size() != parsed.size()) continue;
        write_all(peer.get(), kAnswer, deadline);
        return arguments;
    }
}

InstanceClaim claim_instance(const InstanceRendezvous& rendezvous, const std::vector<std::string>& arguments,
                             std::chrono::milliseconds patience) {
    std::error_code ignored;
    fs::create_directories(rendezvous.lock_file.parent_path(), ignored);
    Descriptor lock(::open(rendezvous.lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) return unavailable(system_error_text(rendezvous.lock_file.string()));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return become_primary(lock, rendezvous.socket_file);
    if (errno != EWOULDBLOCK) return unavailable(system_error_text(rendezvous.lock_file.string()));
    return hand_over(rendezvous.socket_file, arguments, patience);
}

}  // namespace orbitdesk::instance
