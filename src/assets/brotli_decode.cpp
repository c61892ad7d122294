#include "assets/brotli_decode.hpp"

#include <brotli/decode.h>

namespace orbitdesk::assets {

Result<std::string> brotli_decompress(std::span<const unsigned char> compressed, std::size_t decoded_size) {
    std::string decoded(decoded_size, '\0');
    // One spare byte makes a stream longer than announced fail instead of being cut silently.
    decoded.push_back('\0');
    std::size_t written = decoded.size();
    BrotliDecoderResult result = BrotliDecoderDecompress(compressed.size(), compressed.data(), &written,
                                                         reinterpret_cast<std::uint8_t*>(decoded.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS) {
        return Result<std::string>::failure("corrupt Brotli stream");
    }
    if (written != decoded_size) {
        return Result<std::string>::failure("Brotli stream decoded to " + std::to_string(written) +
                                            " bytes, expected " + std::to_string(decoded_size));
    }
    decoded.resize(written);
    return Result<std::string>::success(std::move(decoded));
}

}  // namespace orbitdesk::assets
