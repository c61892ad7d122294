#include "common/random_hex.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace orbitdesk {

Result<std::string> random_hex(std::size_t byte_count) {
    std::vector<unsigned char> bytes(byte_count);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Result<std::string>::failure(std::generic_category().message(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(byte_count * 2);
    for (const unsigned char byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return Result<std::string>::success(std::move(text));
}

}  // namespace orbitdesk
