#include "deep_link/mimeapps_list.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orbitdesk::deep_link {
namespace {

constexpr const char* kType = "x-scheme-handler/orbitdeskedge";
constexpr const char* kId = "orbitdeskedge-handler.desktop";

struct MimeappsCase {
    std::string name;
    std::string before;
    std::string after;
};

void PrintTo(const MimeappsCase& c, std::ostream* os) { *os << c.name; }

class DefaultApplicationUpdate : public ::testing::TestWithParam<MimeappsCase> {};

TEST_P(DefaultApplicationUpdate, ChangesOnlyTheSchemeEntry) {
    EXPECT_EQ(with_default_application(GetParam().before, kType, kId), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultApplicationUpdate,
    ::testing::Values(
        MimeappsCase{
            "EmptyFile", "",
            "[Default Applications]\nx-scheme-handler/orbitdeskedge=orbitdeskedge-handler.desktop\n"},
        MimeappsCase{
            "AddedAfterTheGroupsLastEntry",
            "# my defaults\n[Default Applications]\ntext/html=firefox.desktop\n\n[Added Associations]\n"
            "image/png=gimp.desktop;\n",
            "# my defaults\n[Default Applications]\ntext/html=firefox.desktop\n"
            "x-scheme-handler/orbitdeskedge=orbitdeskedge-handler.desktop\n\n[Added Associations]\n"
            "image/png=gimp.desktop;\n"},
        MimeappsCase{
            "ReplacedInPlace",
            "[Default Applications]\ntext/html=firefox.desktop\n"
            "x-scheme-handler/orbitdeskedge = old-build.desktop;\ntext/plain=gedit.desktop\n",
            "[Default Applications]\ntext/html=firefox.desktop\n"
            "x-scheme-handler/orbitdeskedge=orbitdeskedge-handler.desktop\ntext/plain=gedit.desktop\n"},
        MimeappsCase{"OtherGroupsAndCommentsUntouched",
                     "[Added Associations]\nx-scheme-handler/orbitdeskedge=other.desktop;\n"
                     "[Default Applications]\n#x-scheme-handler/orbitdeskedge=commented.desktop\n",
                     "[Added Associations]\nx-scheme-handler/orbitdeskedge=other.desktop;\n"
                     "[Default Applications]\n#x-scheme-handler/orbitdeskedge=commented.desktop\n"
                     "x-scheme-handler/orbitdeskedge=orbitdeskedge-handler.desktop\n"},
        MimeappsCase{"NoDefaultsGroupAppended", "[Added Associations]\nimage/png=gimp.desktop;",
                     "[Added Associations]\nimage/png=gimp.desktop;\n\n[Default Applications]\n"
                     "x-scheme-handler/orbitdeskedge=orbitdeskedge-handler.desktop\n"},
        MimeappsCase{"LastLineWithoutLineFeed", "[Default Applications]\ntext/html=firefox.desktop",
                     "[Default Applications]\ntext/html=firefox.desktop\n"
                     "x-scheme-handler/orbitdeskedge=orbitdeskedge-handler.desktop\n"},
        MimeappsCase{"CarriageReturnsKept", "[Default Applications]\r\ntext/html=firefox.desktop\r\n",
                     "[Default Applications]\r\ntext/html=firefox.desktop\r\n"
                     "x-scheme-handler/orbitdeskedge=orbitdeskedge-handler.desktop\r\n"},
        MimeappsCase{
            "AlreadyRegisteredUnchanged",
            "[Default Applications]\nx-scheme-handler/orbitdeskedge=orbitdeskedge-handler.desktop\n# end\n",
            "[Default Applications]\nx-scheme-handler/orbitdeskedge=orbitdeskedge-handler.desktop\n# end\n"},
        MimeappsCase{"SimilarTypeIsAnotherEntry",
                     "[Default Applications]\nx-scheme-handler/orbitdeskedge2=x.desktop\n",
                     "[Default Applications]\nx-scheme-handler/orbitdeskedge2=x.desktop\n"
                     "x-scheme-handler/orbitdeskedge=orbitdeskedge-handler.desktop\n"}),
    [](const ::testing::TestParamInfo<MimeappsCase>& info) { return info.param.name; });

}  // namespace
}  // namespace orbitdesk::deep_link
