#include "agent/gateway/workspace_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace orbitdesk::gateway {

namespace fs = std::filesystem;

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// The part of `path` below `root`, when `path` lies under it (both lexically normal).
std::optional<fs::path> relative_below(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *r) return std::nullopt;
    }
    fs::path rest;
    for (; p != path.end(); ++p) rest /= *p;
    return rest;
}

struct Target {
    fs::path root;
    fs::path relative;
};

Result<Target> locate(const std::vector<fs::path>& workspaces, std::string_view requested) {
    using R = Result<Target>;
    if (workspaces.empty()) return R::failure("no workspace folder is configured (workspacepaths is empty)");
    if (requested.empty() || requested.find('\0') != std::string_view::npos) {
        return R::failure("path must be a non-empty file path");
    }
    const fs::path wanted = fs::path(requested).lexically_normal();
    if (wanted.is_relative()) return R::success(Target{workspaces.front(), wanted});
    for (const auto& workspace : workspaces) {
        // The folder as configured and as resolved: /tmp/w may be a link to /private/tmp/w.
        std::error_code ignored;
        for (const fs::path& root : {workspace.lexically_normal(), fs::canonical(workspace, ignored)}) {
            if (root.empty()) continue;
            if (auto rest = relative_below(wanted, root)) return R::success(Target{workspace, *rest});
        }
    }
    return R::failure("path " + std::string(requested) + " is outside the workspace folders");
}

std::string errno_text(int error) { return std::strerror(error); }

}  // namespace

Result<fs::path> write_workspace_file(const std::vector<fs::path>& workspaces, std::string_view requested,
                                      std::string_view content, WriteMode mode) {
    using R = Result<fs::path>;
    auto target = locate(workspaces, requested);
    if (!target) return R::failure(target.error());
    const auto& [root, relative] = target.value();
    std::vector<std::string> parts;
    for (const auto& part : relative) {
        if (part.empty() || part == ".") continue;
        if (part == "..")
            return R::failure("path " + std::string(requested) + " leaves the workspace folder");
        parts.push_back(part.string());
    }
    if (parts.empty())
        return R::failure("path " + std::string(requested) + " names the workspace folder itself");

    Descriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        return R::failure("cannot open workspace folder " + root.string() + ": " + errno_text(errno));
    }
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const char* name = parts[i].c_str();
        Descriptor next(::openat(folder.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid() && errno == ENOENT && mode == WriteMode::create_new) {
            if (::mkdirat(folder.get(), name, 0755) != 0 && errno != EEXIST) {
                return R::failure("cannot create folder " + parts[i] + ": " + errno_text(errno));
            }
            next = Descriptor(::openat(folder.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!next.valid()) {
            const int error = errno;
            if (error == ELOOP || error == ENOTDIR) {
                return R::failure("path " + std::string(requested) + " goes through " + parts[i] +
                                  ", which is a symbolic link or not a folder");
            }
            return R::failure("cannot open folder " + parts[i] + ": " + errno_text(error));
        }
        folder = std::move(next);
    }

    const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK |
                      (mode == WriteMode::create_new ? O_CREAT | O_EXCL : 0);
    Descriptor file(::openat(folder.get(), parts.back().c_str(), flags, 0644));
    if (!file.valid()) {
        const int error = errno;
        if (error == EEXIST)
            return R::failure("file " + std::string(requested) + " already exists; use modify_file");
        if (error == ENOENT)
            return R::failure("file " + std::string(requested) + " does not exist; use create_file");
        if (error == ELOOP) return R::failure("file " + std::string(requested) + " is a symbolic link");
        return R::failure("cannot open " + std::string(requested) + ": " + errno_text(error));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return R::failure(std::string(requested) + " is not a regular file");
    }
    // A second name of the file may lie outside the workspace.
    if (info.st_nlink > 1) return R::failure("file " + std::string(requested) + " has other hard links");
    if (::fcntl(file.get(), F_SETFL, 0) != 0 || ::ftruncate(file.get(), 0) != 0) {
        return R::failure("cannot truncate " + std::string(requested) + ": " + errno_text(errno));
    }
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(file.get(), content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return R::failure("cannot write " + std::string(requested) + ": " + errno_text(errno));
        written += static_cast<std::size_t>(n);
    }
    fs::path absolute = root;
    for (const auto& part : parts) absolute /= part;
    return R::success(absolute);
}

}  // namespace orbitdesk::gateway
