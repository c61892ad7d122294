#include "agent/json_document.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orbitdesk::agent {
namespace {

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonDocumentTest, NestingLimitHoldsAtTheBoundary) {
    bool too_deep = true;
    EXPECT_TRUE(parse_json_limited(nested_arrays(kMaxJsonNesting), too_deep));
    EXPECT_FALSE(too_deep);
    EXPECT_FALSE(parse_json_limited(nested_arrays(kMaxJsonNesting + 1), too_deep));
    EXPECT_TRUE(too_deep);
    EXPECT_FALSE(parse_json_limited(nested_arrays(30000), too_deep));
    EXPECT_TRUE(too_deep);
    EXPECT_FALSE(parse_json_limited("{\"a\": ", too_deep));
    EXPECT_FALSE(too_deep);
}

TEST(JsonDocumentTest, ShallowDocumentsReadAsUsualIndentedJson) {
    const Json document = Json::parse(
        R"({"mcpServers": {"fs": {"command": "npx", "args": ["-y", "fs"], "env": {}}}, "empty": [], "n": 1})");
    EXPECT_EQ(to_file_text(document), document.dump(2) + "\n");
}

TEST(JsonDocumentTest, DeepValuesAreWrittenCompactlyAndReadBackUnchanged) {
    const Json document = Json::parse(R"({"a": {"b": {"c": {"d": {"e": {"f": [1, {"g": 2}]}}}}}})");
    const std::string text = to_file_text(document);
    EXPECT_NE(text.find(R"("e": {"f":[1,{"g":2}]})"), std::string::npos) << text;
    EXPECT_EQ(Json::parse(text), document);

    // Indenting every level would make this grow with the square of its depth.
    const Json deep = Json::parse(nested_arrays(kMaxJsonNesting));
    EXPECT_LT(to_file_text(deep).size(), 2 * deep.dump().size() + 64);
    EXPECT_EQ(Json::parse(to_file_text(deep)), deep);
}

TEST(JsonDocumentTest, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    const Json document = {{"path", std::string("/data/\xff/agent")}};
    EXPECT_EQ(Json::parse(to_file_text(document))["path"], "/data/\xEF\xBF\xBD/agent");
}

}  // namespace
}  // namespace orbitdesk::agent
