#pragma once

#include <cstddef>
#include <string>

#include "common/result.hpp"

namespace orbitdesk {

// `byte_count` bytes from the kernel's random source (getrandom), as lower-case hex digits (two
// per byte). Blocks only until the pool is first initialised, shortly after boot; fails with the
// system's text only when the kernel cannot give randomness.
Result<std::string> random_hex(std::size_t byte_count);

}  // namespace orbitdesk
