#include "assets/packaged_ui.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "assets/asset_table.hpp"
#include "assets/brotli_decode.hpp"
#include "file_bytes.hpp"

namespace orbitdesk::assets {
namespace {

namespace fs = std::filesystem;

using orbitdesk::test::read_file;

// The compiled-in table is exactly the interface build: every file, byte for byte, nothing else.
TEST(PackagedUi, EveryFileOfTheInterfaceBuildRoundTrips) {
    const fs::path dist = ORBITDESK_UI_DIST;
    std::set<std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (entry.is_regular_file()) on_disk.insert("/" + fs::relative(entry.path(), dist).generic_string());
    }
    ASSERT_TRUE(on_disk.contains("/index.html"));

    AssetTable table(packaged_ui_entries());
    std::set<std::string> packed;
    for (const PackedAsset& entry : table.entries()) packed.insert(std::string(entry.path));
    EXPECT_EQ(packed, on_disk) << "rebuild after changing the interface build";

    for (const std::string& path : on_disk) {
        const PackedAsset* entry = table.find(path);
        ASSERT_NE(entry, nullptr) << path;
        Result<std::string> decoded = brotli_decompress(entry->brotli, entry->size);
        ASSERT_TRUE(decoded.ok()) << path << ": " << decoded.error();
        EXPECT_TRUE(decoded.value() == read_file(dist / path.substr(1))) << path;
    }
}

TEST(PackagedUi, EntriesAreSortedForLookup) {
    auto entries = packaged_ui_entries();
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                               [](const PackedAsset& a, const PackedAsset& b) { return a.path < b.path; }));
}

}  // namespace
}  // namespace orbitdesk::assets
