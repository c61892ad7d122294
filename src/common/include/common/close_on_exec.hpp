#pragma once

namespace orbitdesk {

// Marks a descriptor the process opened close-on-exec, for APIs that open one without the flag:
// no program the process starts may inherit it.
void set_close_on_exec(int fd) noexcept;

}  // namespace orbitdesk
