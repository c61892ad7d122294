#include "private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orbitdesk::agent {

Result<std::string> read_private_file(const std::filesystem::path& file, std::size_t max_bytes) {
    using R = Result<std::string>;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return R::failure(std::generic_category().message(errno));
    struct stat info {};
    std::string problem;
    std::string text;
    if (::fstat(fd, &info) != 0) {
        problem = std::generic_category().message(errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem = "not a regular file";
    } else if (info.st_uid != ::geteuid()) {
        problem = "owned by another user";
    } else if ((info.st_mode & 077) != 0) {
        problem = "open to other users";
    } else if (static_cast<std::size_t>(info.st_size) > max_bytes) {
        problem = "larger than " + std::to_string(max_bytes) + " bytes";
    } else {
        text.resize(max_bytes + 1);
        std::size_t filled = 0;
        while (filled < text.size()) {
            const ssize_t got = ::read(fd, text.data() + filled, text.size() - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) problem = std::generic_category().message(errno);
            if (got <= 0) break;
            filled += static_cast<std::size_t>(got);
        }
        if (filled > max_bytes) problem = "larger than " + std::to_string(max_bytes) + " bytes";
        text.resize(filled);
    }
    ::close(fd);
    if (!problem.empty()) return R::failure(problem);
    return R::success(std::move(text));
}

}  // namespace orbitdesk::agent
