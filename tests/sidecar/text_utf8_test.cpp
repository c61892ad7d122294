#include "sidecar/text_utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orbitdesk {
namespace {

struct LossyCase {
    std::string input;
    std::string expected;
};

class Utf8LossyTest : public ::testing::TestWithParam<LossyCase> {};

TEST_P(Utf8LossyTest, ReplacesEachIllFormedSubpartOnce) {
    EXPECT_EQ(utf8_lossy(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8LossyTest,
    ::testing::Values(LossyCase{"plain ascii", "plain ascii"},
                      LossyCase{"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x9A\x80",
                                "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x9A\x80"},
                      LossyCase{"a\xFF"
                                "b",
                                "a\xEF\xBF\xBD"
                                "b"},
                      // A truncated three-byte sequence is one replacement, not two.
                      LossyCase{"x\xE2\x82y", "x\xEF\xBF\xBDy"},
                      // Overlong encoding and a UTF-16 surrogate: every byte stands alone.
                      LossyCase{"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                      LossyCase{"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                      LossyCase{"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                      LossyCase{"end\xF0\x9F\x9A", "end\xEF\xBF\xBD"}));

struct TrimCase {
    std::string input;
    std::string expected;
};

class TrimTrailingTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTrailingTest, RemovesOnlyTrailingWhiteSpace) {
    EXPECT_EQ(trim_trailing_whitespace(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrimTrailingTest,
                         ::testing::Values(TrimCase{"line\r\n", "line"}, TrimCase{"line\n", "line"},
                                           TrimCase{"  keep leading and inner  \t \r\n",
                                                    "  keep leading and inner"},
                                           // NO-BREAK SPACE and IDEOGRAPHIC SPACE are Unicode white space.
                                           TrimCase{"wide\xC2\xA0\xE3\x80\x80", "wide"},
                                           // A trailing euro sign is not white space.
                                           TrimCase{"price \xE2\x82\xAC", "price \xE2\x82\xAC"},
                                           TrimCase{" \r\n\t", ""}, TrimCase{"", ""}));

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
    EXPECT_EQ(quoted_for_log("caf\xC3\xA9/\xFF"), "\"caf\xC3\xA9/\\xff\"");
}

}  // namespace
}  // namespace orbitdesk
