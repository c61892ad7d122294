#include "agent/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace orbitdesk::agent {

namespace {

std::string errno_text() { return std::strerror(errno); }

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    // Closing reports write-back errors that must not be ignored for the data file.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

Status write_all(int fd, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return Status::failure(errno_text());
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return ok_status();
}

std::string utc_stamp(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& target, std::string_view contents) {
    const std::filesystem::path temporary =
        target.parent_path() / (target.filename().string() + ".tmp-" + std::to_string(::getpid()));
    const auto fail = [&](const std::string& step) {
        const std::string reason = errno_text();
        ::unlink(temporary.c_str());
        return Status::failure("cannot " + step + " " + target.string() + ": " + reason);
    };

    FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (file.get() < 0) return fail("create a temporary file for");
    if (auto written = write_all(file.get(), contents); !written) {
        ::unlink(temporary.c_str());
        return Status::failure("cannot write " + target.string() + ": " + written.error());
    }
    if (::fsync(file.get()) != 0) return fail("flush");
    if (!file.close()) return fail("close the temporary file for");
    if (::rename(temporary.c_str(), target.c_str()) != 0) return fail("replace");

    // The rename itself is durable only once the folder is flushed.
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) ::fsync(directory.get());
    return ok_status();
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Result<std::string>::failure("cannot open " + path.string());
    std::ostringstream contents;
    contents << in.rdbuf();
    if (in.bad()) return Result<std::string>::failure("cannot read " + path.string());
    return Result<std::string>::success(contents.str());
}

Result<std::filesystem::path> move_aside_corrupt_file(const std::filesystem::path& file,
                                                      std::chrono::system_clock::time_point now) {
    const std::string base = file.filename().string() + ".corrupt-" + utc_stamp(now);
    std::filesystem::path aside = file.parent_path() / base;
    for (int counter = 1; std::filesystem::exists(aside); ++counter) {
        aside = file.parent_path() / (base + "-" + std::to_string(counter));
    }
    std::error_code error;
    std::filesystem::rename(file, aside, error);
    if (error) {
        return Result<std::filesystem::path>::failure("cannot move " + file.string() + " aside to " +
                                                      aside.string() + ": " + error.message());
    }
    return Result<std::filesystem::path>::success(aside);
}

}  // namespace orbitdesk::agent
