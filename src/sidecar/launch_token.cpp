#include "launch_token.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <system_error>

namespace orbitdesk::sidecar {

namespace {

constexpr std::size_t kTokenBytes = 32;

}  // namespace

Result<std::string> make_launch_token() {
    std::array<unsigned char, kTokenBytes> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // Blocks only until the pool is first initialised, shortly after boot.
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Result<std::string>::failure("no randomness for the agent's launch token: " +
                                                std::generic_category().message(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    token.reserve(kTokenBytes * 2);
    for (const unsigned char byte : bytes) {
        token.push_back(kDigits[byte >> 4]);
        token.push_back(kDigits[byte & 0x0f]);
    }
    return Result<std::string>::success(std::move(token));
}

}  // namespace orbitdesk::sidecar
