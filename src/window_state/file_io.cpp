#include "window_state/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace orbitdesk {
namespace {

std::string system_error_text(int error) { return std::generic_category().message(error); }

// A name that no other writer (this process or another instance) picks at the same time.
std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    const std::string name = "." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                             std::to_string(counter.fetch_add(1)) + ".tmp";
    return target.parent_path() / name;
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Status::failure(system_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return ok_status();
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return Result<std::string>::failure(system_error_text(errno));
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            const int error = errno;
            ::close(fd);
            return Result<std::string>::failure(system_error_text(error));
        }
        if (count == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return Result<std::string>::success(std::move(content));
}

Status replace_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
    std::filesystem::path temporary;
    int fd = -1;
    // O_EXCL refuses to reuse a leftover file or follow a planted link; a clash just takes the next name.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporary_path_for(target);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            return Status::failure(system_error_text(errno));
        }
    }
    if (fd < 0) {
        return Status::failure(system_error_text(EEXIST));
    }

    Status outcome = write_all(fd, bytes);
    // Flush before the rename so that a crash cannot leave the new name pointing at missing data.
    if (outcome.ok() && ::fsync(fd) != 0) {
        outcome = Status::failure(system_error_text(errno));
    }
    if (::close(fd) != 0 && outcome.ok()) {
        outcome = Status::failure(system_error_text(errno));
    }
    if (outcome.ok() && ::rename(temporary.c_str(), target.c_str()) != 0) {
        outcome = Status::failure(system_error_text(errno));
    }
    if (!outcome.ok()) {
        ::unlink(temporary.c_str());
    }
    return outcome;
}

}  // namespace orbitdesk
