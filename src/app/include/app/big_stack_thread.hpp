#pragma once

#include <cstddef>
#include <functional>

#include "common/result.hpp"

namespace orbitdesk::app {

inline constexpr std::size_t kConfigThreadStackSize = 8 * 1024 * 1024;

// Runs `work` on a new thread with a stack of `stack_size` bytes and waits for it. Fails only if
// the thread cannot be created; what `work` does is its own business.
Status run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& work);

}  // namespace orbitdesk::app
