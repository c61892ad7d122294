#include "window_state/window_state_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orbitdesk::window_state {
namespace {

struct AcceptedCase {
    std::string text;
    WindowState expected;
};

void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.text); }

class AcceptedWindowState : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedWindowState, ReadsTheRecord) {
    const auto state = parse_window_state(GetParam().text);
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(state.value(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptedWindowState,
    ::testing::Values(
        AcceptedCase{R"({"width":1280,"height":720,"x":40,"y":30})", {1280, 720, 40, 30}},
        AcceptedCase{R"({"width":900,"height":700})", {900, 700, 100, 100}},
        AcceptedCase{R"({"y":-30,"height":720,"x":-40,"width":1280})", {1280, 720, -40, -30}},
        AcceptedCase{
            R"({"width":1,"height":2,"theme":"dark","extra":{"a":[1,{"b":null}],"width":"no"},"x":3,"y":4})",
            {1, 2, 3, 4}},
        AcceptedCase{R"({"w\u0069dth":5,"height":6})", {5, 6, 100, 100}},
        AcceptedCase{"[1200,900]", {1200, 900, 100, 100}},
        AcceptedCase{"[1200,900,10]", {1200, 900, 10, 100}},
        AcceptedCase{"[1200,900,10,20]", {1200, 900, 10, 20}},
        AcceptedCase{" \t\r\n{\"width\":1,\"height\":2}\n \t", {1, 2, 100, 100}},
        AcceptedCase{R"({"width":4294967295,"height":0,"x":-2147483648,"y":2147483647})",
                     {4294967295u, 0, -2147483647 - 1, 2147483647}}));

struct RejectedCase {
    std::string name;
    std::string text;
    std::string message_part;  // what the message must say for the user to find the fault
};

void PrintTo(const RejectedCase& c, std::ostream* os) { *os << c.name; }

class RejectedWindowState : public ::testing::TestWithParam<RejectedCase> {};

TEST_P(RejectedWindowState, ExplainsTheFault) {
    const auto state = parse_window_state(GetParam().text);
    ASSERT_FALSE(state.ok()) << "accepted: " << GetParam().text;
    EXPECT_NE(state.error().find(GetParam().message_part), std::string::npos) << state.error();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RejectedWindowState,
    ::testing::Values(
        RejectedCase{"NegativeWidth", R"({"width":-5,"height":700})", "invalid value for `width`: -5"},
        RejectedCase{"Fraction", R"({"width":900.0,"height":700})", "fraction or exponent (900.0)"},
        RejectedCase{"Exponent", R"({"width":9e2,"height":700})", "fraction or exponent (9e2)"},
        RejectedCase{"ExponentOnPosition", R"({"width":1,"height":2,"x":1E1})", "invalid type for `x`"},
        RejectedCase{"String", R"({"width":"900","height":700})", "invalid type for `width`: a string"},
        RejectedCase{"Null", R"({"width":900,"height":null})", "invalid type for `height`: null"},
        RejectedCase{"NullPosition", R"({"x":null,"width":1,"height":2})", "invalid type for `x`: null"},
        RejectedCase{"Boolean", R"({"width":true,"height":700})", "invalid type for `width`: a boolean"},
        RejectedCase{"ObjectValue", R"({"width":{},"height":700})", "invalid type for `width`: an object"},
        RejectedCase{"DuplicateMember", R"({"width":1,"height":2,"width":3})", "duplicate member `width`"},
        RejectedCase{"DuplicateEscapedMember", R"({"width":1,"height":2,"w\u0069dth":1})",
                     "duplicate member `width`"},
        RejectedCase{"DuplicateMemberNameStaysOnOneLine", R"({"a\nb":1,"a\nb":2})",
                     "duplicate member `a\\nb`"},
        RejectedCase{"DuplicateOtherMember", R"({"width":1,"height":2,"theme":1,"theme":1})",
                     "duplicate member `theme`"},
        RejectedCase{"MissingHeight", R"({"width":1,"x":2})", "missing member `height`"},
        RejectedCase{"MissingWidth", R"({"theme":"dark"})", "missing member `width`"},
        RejectedCase{"ArrayOfOne", "[1]", "invalid length 1"},
        RejectedCase{"EmptyArray", "[]", "invalid length 0"},
        RejectedCase{"ArrayOfFive", "[1,2,3,4,5]", "invalid length 5"},
        RejectedCase{"ArrayFraction", "[1,2.5]", "invalid type for `height`"},
        RejectedCase{"ArrayNested", "[1,[2]]", "invalid type for `height`: an array"},
        RejectedCase{"ArrayNegativeHeight", "[1,-2]", "invalid value for `height`"},
        RejectedCase{"TrailingGarbage", R"({"width":1,"height":2} x)", "syntax error"},
        RejectedCase{"SecondValue", R"({"width":1,"height":2}{})", "syntax error"},
        RejectedCase{"TrailingComma", R"({"width":1,"height":2,})", "syntax error"},
        RejectedCase{"Comment", "// saved\n{\"width\":1,\"height\":2}", "syntax error"},
        RejectedCase{"LeadingZero", R"({"width":01,"height":2})", "syntax error"},
        RejectedCase{"Empty", "", "syntax error"}, RejectedCase{"OnlyWhitespace", " \n", "syntax error"},
        RejectedCase{"TopLevelNumber", "42", "expected a window state object or array"},
        RejectedCase{"ByteOrderMark", "\xEF\xBB\xBF{\"width\":1,\"height\":2}", "byte order mark"},
        RejectedCase{"WidthPastUnsigned32", R"({"width":4294967296,"height":1})",
                     "invalid value for `width`: 4294967296"},
        RejectedCase{"XPastSigned32", R"({"width":1,"height":1,"x":2147483648})",
                     "invalid value for `x`: 2147483648"},
        RejectedCase{"YBelowSigned32", R"({"width":1,"height":1,"y":-2147483649})",
                     "invalid value for `y`: -2147483649"},
        RejectedCase{"PastSixtyFourBits", R"({"width":1,"height":18446744073709551616})",
                     "invalid value for `height`: 18446744073709551616"}),
    [](const ::testing::TestParamInfo<RejectedCase>& info) { return info.param.name; });

TEST(SerializeWindowState, WritesTheCompactFormThatReadsBack) {
    const WindowState extremes{4294967295u, 0, -2147483647 - 1, 2147483647};
    const std::string text = serialize_window_state(extremes);
    EXPECT_EQ(text, R"({"width":4294967295,"height":0,"x":-2147483648,"y":2147483647})");
    const auto read_back = parse_window_state(text);
    ASSERT_TRUE(read_back.ok()) << read_back.error();
    EXPECT_EQ(read_back.value(), extremes);
}

}  // namespace
}  // namespace orbitdesk::window_state
