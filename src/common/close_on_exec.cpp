#include "common/close_on_exec.hpp"

#include <fcntl.h>

namespace orbitdesk {

void set_close_on_exec(int fd) noexcept {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags != -1) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace orbitdesk
