#pragma once

#include <span>
#include <string>

#include "common/result.hpp"

namespace orbitdesk::assets {

// Decompresses a Brotli stream whose decoded size is known; a corrupt stream or a size mismatch
// is an error.
Result<std::string> brotli_decompress(std::span<const unsigned char> compressed, std::size_t decoded_size);

}  // namespace orbitdesk::assets
