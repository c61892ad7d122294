#include "assets/asset_lookup.hpp"

#include <gtest/gtest.h>

#include "../support/log_capture.hpp"
#include "assets/asset_server.hpp"
#include "assets/brotli_decode.hpp"
#include "assets/content_type.hpp"
#include "packed_fixture.hpp"

namespace orbitdesk::assets {
namespace {

const testing::PackedFixture& fixture() {
    static const testing::PackedFixture files(testing::Files{
        {"/index.html", "<!doctype html><title>index</title>"},
        {"/about.html", "about page"},
        {"/docs/index.html", "docs index"},
        {"/docs", "a file named docs"},
        {"/logos/github.png", "PNG-github"},
        {"/assets/app-1.js", "export const x = 1;"},
        {"/my file.svg", "<svg/>"},
    });
    return files;
}

TEST(AssetLookup, FollowsTheLookupOrder) {
    struct Case {
        std::string request;
        std::string key;
        bool fell_back;
    };
    const std::vector<Case> cases{
        {"/index.html", "/index.html", false},
        {"/", "/index.html", false},
        {"", "/index.html", false},
        {"/logos/github.png", "/logos/github.png", false},
        {"/logos/github.png/", "/logos/github.png", false},  // one trailing "/" dropped
        {"/about", "/about.html", false},                    // then ".html"
        {"/docs", "/docs", false},  // the exact key wins over ".html" and "/index.html"
        {"/docs/", "/docs", false},
        {"/my%20file.svg", "/my file.svg", false},  // percent-decoded
        {"/assets/app%2D1.js", "/assets/app-1.js", false},
        {"/logos/missing.png", "/index.html", true},   // finally the index page
        {"/logos/github.png//", "/index.html", true},  // only one "/" is dropped
        {"/nowhere/deep/route", "/index.html", true},
    };
    for (const Case& c : cases) {
        LookupResult found = lookup_asset(fixture().table(), c.request);
        ASSERT_NE(found.asset, nullptr) << c.request;
        EXPECT_EQ(found.asset->path, c.key) << c.request;
        EXPECT_EQ(found.fell_back_to_index, c.fell_back) << c.request;
    }
}

TEST(AssetLookup, DirectoryIndexIsTriedAfterHtmlSuffix) {
    testing::PackedFixture files(testing::Files{{"/index.html", "root"}, {"/guide/index.html", "guide"}});
    LookupResult found = lookup_asset(files.table(), "/guide");
    ASSERT_NE(found.asset, nullptr);
    EXPECT_EQ(found.asset->path, "/guide/index.html");
}

TEST(AssetLookup, NoIndexPageMeansNothingToServe) {
    testing::PackedFixture files(testing::Files{{"/a.js", "x"}});
    EXPECT_EQ(lookup_asset(files.table(), "/missing").asset, nullptr);
    EXPECT_FALSE(serve_asset(files.table(), "/missing").ok());
}

TEST(PercentDecode, DecodesEscapesAndKeepsMalformedOnes) {
    EXPECT_EQ(percent_decode("/a%20b%2Fc"), "/a b/c");
    EXPECT_EQ(percent_decode("%e6%97%a5"), "日");
    EXPECT_EQ(percent_decode("100%"), "100%");
    EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
    EXPECT_EQ(percent_decode("%%41"), "%A");
}

TEST(ContentType, ByExtension) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/index.html", "text/html"},
        {"/assets/index-CXklgu6m.js", "text/javascript"},
        {"/assets/x.mjs", "text/javascript"},
        {"/assets/index.css", "text/css"},
        {"/favicon.png", "image/png"},
        {"/LOGO.PNG", "image/png"},
        {"/O-rocket.svg", "image/svg+xml"},
        {"/favicon.ico", "image/x-icon"},
        {"/data.json", "application/json"},
        {"/README", "application/octet-stream"},
        {"/assets.v2/file", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(ServeAsset, DecompressesAndTypesTheAnswerAndLogsTheFallbackAtDebug) {
    orbitdesk::testing::LogCapture log;
    auto served = serve_asset(fixture().table(), "/assets/app-1.js");
    ASSERT_TRUE(served.ok()) << served.error();
    EXPECT_EQ(served.value().body, "export const x = 1;");
    EXPECT_EQ(served.value().content_type, "text/javascript");
    EXPECT_TRUE(log.messages().empty());

    auto fallback = serve_asset(fixture().table(), "/logos/missing.png");
    ASSERT_TRUE(fallback.ok());
    EXPECT_EQ(fallback.value().body, "<!doctype html><title>index</title>");
    EXPECT_EQ(fallback.value().content_type, "text/html");
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_NE(log.text().find("[DEBUG]"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("/logos/missing.png"), std::string::npos);
}

TEST(BrotliDecode, RejectsCorruptStreamsAndWrongSizes) {
    testing::PackedFixture files(testing::Files{{"/index.html", "hello hello hello"}});
    const PackedAsset& entry = files.table().entries()[0];
    EXPECT_EQ(brotli_decompress(entry.brotli, entry.size).value(), "hello hello hello");
    EXPECT_FALSE(brotli_decompress(entry.brotli, entry.size - 1).ok());
    EXPECT_FALSE(brotli_decompress(entry.brotli, entry.size + 1).ok());
    std::vector<unsigned char> corrupt(entry.brotli.begin(), entry.brotli.end());
    corrupt.resize(corrupt.size() / 2);
    EXPECT_FALSE(brotli_decompress(corrupt, entry.size).ok());
}

}  // namespace
}  // namespace orbitdesk::assets
