#include "launch_token.hpp"

#include <cstddef>

#include "common/random_hex.hpp"

namespace orbitdesk::sidecar {

namespace {

constexpr std::size_t kTokenBytes = 32;

}  // namespace

Result<std::string> make_launch_token() {
    auto token = random_hex(kTokenBytes);
    if (!token)
        return Result<std::string>::failure("no randomness for the agent's launch token: " + token.error());
    return token;
}

}  // namespace orbitdesk::sidecar
