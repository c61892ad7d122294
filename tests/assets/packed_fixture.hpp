#pragma once

#include <brotli/encode.h>

#include <deque>
#include <string>
#include <vector>

#include "assets/asset_table.hpp"

namespace orbitdesk::assets::testing {

using Files = std::vector<std::pair<std::string, std::string>>;

// A small table of real Brotli-compressed files, sorted by path as the generator sorts them.
class PackedFixture {
public:
    explicit PackedFixture(Files files) {
        std::sort(files.begin(), files.end());
        for (auto& [path, content] : files) {
            std::string compressed(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
            std::size_t size = compressed.size();
            BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                  reinterpret_cast<const uint8_t*>(content.data()), &size,
                                  reinterpret_cast<uint8_t*>(compressed.data()));
            compressed.resize(size);
            paths_.push_back(path);
            bytes_.push_back(std::move(compressed));
            entries_.push_back(
                {paths_.back(),
                 {reinterpret_cast<const unsigned char*>(bytes_.back().data()), bytes_.back().size()},
                 content.size()});
        }
    }
    AssetTable table() const { return AssetTable(entries_); }

private:
    std::deque<std::string> paths_;
    std::deque<std::string> bytes_;
    std::vector<PackedAsset> entries_;
};

}  // namespace orbitdesk::assets::testing
