#include "commands/text_encoding.hpp"

#include <gtest/gtest.h>

namespace orbitdesk::commands {
namespace {

TEST(TextEncoding, ValidatesUtf8) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("plain /home/zoë/日本 🚀"));
    for (std::string bad :
         {"\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "abc\xe2\x82"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    }
}

TEST(TextEncoding, LossyConversionReplacesEachMaximalInvalidSubpart) {
    EXPECT_EQ(to_utf8_lossy("/home/zoë"), "/home/zoë");
    EXPECT_EQ(to_utf8_lossy("/tmp/\xff/x"), "/tmp/\xEF\xBF\xBD/x");
    // A truncated three-byte sequence is one replacement; two stray bytes are two.
    EXPECT_EQ(to_utf8_lossy("a\xe2\x82z"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(to_utf8_lossy("\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(to_utf8_lossy("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace orbitdesk::commands
