#include "common/file_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "common/random_hex.hpp"

namespace orbitdesk {
namespace {

std::string system_error_text(int error) { return std::generic_category().message(error); }

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    [[nodiscard]] int get() const { return fd_; }
    // Closing reports write-back errors, which must not be ignored for a file being saved.
    int close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd);
    }

private:
    int fd_;
};

// Refuses anything but a regular file of at most `max_bytes`; a directory keeps the system's text.
Status check_readable(const struct stat& info, std::size_t max_bytes) {
    if (S_ISDIR(info.st_mode)) return Status::failure(system_error_text(EISDIR));
    if (!S_ISREG(info.st_mode)) return Status::failure("not a regular file");
    if (static_cast<std::size_t>(info.st_size) > max_bytes) {
        return Status::failure("larger than " + std::to_string(max_bytes) + " bytes");
    }
    return ok_status();
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return Status::failure(system_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return ok_status();
}

constexpr std::size_t kTemporarySuffixBytes = 8;

// ".NAME.<16 hex digits>.tmp": the name of a temporary file beside NAME.
std::string temporary_name(const std::string& target_name, const std::string& suffix) {
    return "." + target_name + "." + suffix + ".tmp";
}

bool is_temporary_name_of(std::string_view name, std::string_view target_name) {
    const std::string prefix = "." + std::string(target_name) + ".";
    constexpr std::string_view kEnd = ".tmp";
    if (name.size() != prefix.size() + kTemporarySuffixBytes * 2 + kEnd.size() || !name.starts_with(prefix) ||
        !name.ends_with(kEnd)) {
        return false;
    }
    const std::string_view suffix = name.substr(prefix.size(), kTemporarySuffixBytes * 2);
    return suffix.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Creates the temporary file beside `target`; O_EXCL refuses to reuse a leftover or to follow a
// planted link, and a name clash just takes another name.
Result<std::filesystem::path> create_temporary_beside(const std::filesystem::path& target, mode_t mode,
                                                      int& fd) {
    using PathResult = Result<std::filesystem::path>;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto suffix = random_hex(kTemporarySuffixBytes);
        if (!suffix) return PathResult::failure(suffix.error());
        auto temporary = target.parent_path() / temporary_name(target.filename().string(), suffix.value());
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) return PathResult::success(std::move(temporary));
        if (errno != EEXIST) return PathResult::failure(system_error_text(errno));
    }
    return PathResult::failure(system_error_text(EEXIST));
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
    using TextResult = Result<std::string>;
    // Looking before opening keeps a pipe without writer or a device from being opened at all.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return TextResult::failure(system_error_text(errno));
    if (auto readable = check_readable(info, max_bytes); !readable)
        return TextResult::failure(readable.error());

    // Non-blocking, and checked again once open, in case the path was swapped in between.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) return TextResult::failure(system_error_text(errno));
    if (::fstat(file.get(), &info) != 0) return TextResult::failure(system_error_text(errno));
    if (auto readable = check_readable(info, max_bytes); !readable)
        return TextResult::failure(readable.error());

    std::string content;
    content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return TextResult::failure(system_error_text(errno));
        if (count == 0) break;
        // A file that grows while it is read is held to the same limit.
        if (content.size() + static_cast<std::size_t>(count) > max_bytes) {
            return TextResult::failure("larger than " + std::to_string(max_bytes) + " bytes");
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
    return TextResult::success(std::move(content));
}

Status replace_file_atomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
                               ModeRule rule) {
    int fd = -1;
    const auto temporary = create_temporary_beside(target, mode, fd);
    if (!temporary) return Status::failure(temporary.error());
    FileDescriptor file(fd);

    Status outcome = ok_status();
    if (rule == ModeRule::kExact && ::fchmod(file.get(), mode) != 0)
        outcome = Status::failure(system_error_text(errno));
    if (outcome.ok()) outcome = write_all(file.get(), bytes);
    // Flushed before the rename, so a crash cannot leave the name pointing at missing data.
    if (outcome.ok() && ::fsync(file.get()) != 0) outcome = Status::failure(system_error_text(errno));
    if (file.close() != 0 && outcome.ok()) outcome = Status::failure(system_error_text(errno));
    if (outcome.ok() && ::rename(temporary.value().c_str(), target.c_str()) != 0) {
        outcome = Status::failure(system_error_text(errno));
    }
    if (!outcome.ok()) {
        ::unlink(temporary.value().c_str());
        return outcome;
    }

    // The rename is durable only once the folder is flushed. The new content is in place by now,
    // so a failure here is not reported as a failed save.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) ::fsync(directory.get());
    return ok_status();
}

std::size_t remove_leftover_temporaries(const std::filesystem::path& folder,
                                        std::initializer_list<std::string_view> target_names) {
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (directory.get() < 0) return 0;
    DIR* listing = ::fdopendir(::dup(directory.get()));
    if (listing == nullptr) return 0;
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        for (const auto target : target_names) {
            if (is_temporary_name_of(name, target)) leftovers.emplace_back(name);
        }
    }
    ::closedir(listing);
    std::size_t removed = 0;
    for (const auto& name : leftovers) {
        // Looked at, never through: a folder of that name is left, a link goes as a link.
        struct stat info {};
        if (::fstatat(directory.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) continue;
        if (::unlinkat(directory.get(), name.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

}  // namespace orbitdesk
