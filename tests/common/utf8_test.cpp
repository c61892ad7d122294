#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/log_text.hpp"

namespace orbitdesk {
namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

TEST(Utf8ValidityTest, AcceptsOnlyWellFormedText) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("plain /home/zo\xC3\xAB/\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x9A\x80"));
    for (std::string bad :
         {"\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "abc\xe2\x82"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    }
}

TEST(Utf8LossyTest, ReplacesEachIllFormedSubpartOnce) {
    const TextCase cases[] = {
        {"plain ascii", "plain ascii"},
        {"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x9A\x80",
         "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x9A\x80"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        // A truncated three-byte sequence is one replacement, not two.
        {"x\xE2\x82y", "x\xEF\xBF\xBDy"},
        // Overlong encoding, a UTF-16 surrogate, beyond U+10FFFF: every byte stands alone.
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"end\xF0\x9F\x9A", "end\xEF\xBF\xBD"},
        {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(to_valid_utf8(input), expected);
    }
}

TEST(TrimTrailingTest, RemovesOnlyTrailingWhiteSpace) {
    const TextCase cases[] = {
        {"line\r\n", "line"},
        {"line\n", "line"},
        {"  keep leading and inner  \t \r\n", "  keep leading and inner"},
        // NO-BREAK SPACE and IDEOGRAPHIC SPACE are Unicode white space.
        {"wide\xC2\xA0\xE3\x80\x80", "wide"},
        // A trailing euro sign is not white space.
        {"price \xE2\x82\xAC", "price \xE2\x82\xAC"},
        {" \r\n\t", ""},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(trim_trailing_whitespace(input), expected);
    }
}

TEST(TrimAsciiTest, TrimsBothEnds) {
    EXPECT_EQ(trim_ascii("  1234\r"), "1234");
    EXPECT_EQ(trim_ascii("\t \n"), "");
    EXPECT_EQ(trim_ascii("a b"), "a b");
}

TEST(QuotedForLogTest, QuotesAndEscapes) {
    EXPECT_EQ(quoted_for_log("/opt/app/resources/python/ws_sidecar.py"),
              "\"/opt/app/resources/python/ws_sidecar.py\"");
    EXPECT_EQ(quoted_for_log("a \"b\" \\c"), R"("a \"b\" \\c")");
    EXPECT_EQ(quoted_for_log("new\nline\ttab\x01"), R"("new\nline\ttab\u{1}")");
    EXPECT_EQ(quoted_for_log("caf\xC3\xA9/\xFF"), "\"caf\xC3\xA9/\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace orbitdesk
