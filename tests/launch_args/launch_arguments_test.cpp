#include "launch_args/launch_arguments.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../support/log_capture.hpp"
#include "common/utf8.hpp"
#include "launch_args/api_key_link.hpp"
#include "launch_args/argument_rendering.hpp"

namespace orbitdesk::launch_args {
namespace {

using testing::LogCapture;
using namespace std::string_literals;
using Arguments = std::vector<std::string>;

const std::string kPrefix = "orbitdeskedge://auth/apikey/";
const std::string kDeepLinkNote = "🔗 Deep link processing will be handled by frontend via CLI args";

TEST(ApiKeyLink, PrefixIsTheTwentyEightByteAuthPath) { EXPECT_EQ(kApiKeyLinkPrefix.size(), 28u); }

struct LinkCase {
    std::string argument;
    std::optional<std::string> key;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.argument); }

class ApiKeyLinkRecognition : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ApiKeyLinkRecognition, FindsTheKeyOnlyInExactLinks) {
    const auto key = api_key_in_link(GetParam().argument);
    EXPECT_EQ(key ? std::optional<std::string>(*key) : std::nullopt, GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(Cases, ApiKeyLinkRecognition,
                         ::testing::Values(LinkCase{kPrefix + "sk-123", "sk-123"}, LinkCase{kPrefix, ""},
                                           LinkCase{kPrefix + "abc%20def?x=1#frag/more",
                                                    "abc%20def?x=1#frag/more"},
                                           // The scheme is case-insensitive, the rest is not.
                                           LinkCase{"ORBITDESKEDGE://auth/apikey/sk-123", "sk-123"},
                                           LinkCase{"OrbitDeskEdge://auth/apikey/sk%2B1", "sk%2B1"},
                                           LinkCase{"orbitdeskedgx://auth/apikey/sk-123", std::nullopt},
                                           LinkCase{"orbitdeskedge:/auth/apikey/sk-1234", std::nullopt},
                                           LinkCase{"orbitdeskedge://AUTH/apikey/sk-123", std::nullopt},
                                           LinkCase{"orbitdeskedge:///auth/apikey/sk-123", std::nullopt},
                                           LinkCase{"orbitdeskedge://auth/apikey", std::nullopt},
                                           LinkCase{" orbitdeskedge://auth/apikey/sk-123", std::nullopt},
                                           LinkCase{"--key=orbitdeskedge://auth/apikey/sk", std::nullopt},
                                           LinkCase{"", std::nullopt}));

struct RedactionCase {
    std::string key;
    std::string redacted;
};

void PrintTo(const RedactionCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.key); }

class ApiKeyRedaction : public ::testing::TestWithParam<RedactionCase> {};

TEST_P(ApiKeyRedaction, ShowsAtMostEightCharacters) {
    EXPECT_EQ(redact_api_key(GetParam().key), GetParam().redacted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApiKeyRedaction,
    ::testing::Values(RedactionCase{"", "..."}, RedactionCase{"abcdefgh", "..."},
                      RedactionCase{"abcdefghi", "abcdefgh..."},
                      RedactionCase{"0123456789abcdef0123456789abcdef0123", "01234567..."},
                      // Two-byte letters: eight characters are sixteen bytes.
                      RedactionCase{"ключ-абвгдежз", "ключ-абв..."},
                      // Four-byte emoji are never cut in half.
                      RedactionCase{"🔑🔑🔑🔑🔑🔑🔑🔑🔑", "🔑🔑🔑🔑🔑🔑🔑🔑..."}, RedactionCase{"ключ1234", "..."}));

// How each argument appears in the "CLI ARGS" line: no key of a link the interface could sign in
// with is shown beyond its first eight characters, whatever its case or percent-encoding.
TEST(LaunchArguments, RenderingHidesEveryKeyOfTheScheme) {
    struct Case {
        std::string argument;
        std::string rendered;
    };
    for (const Case& c : std::initializer_list<Case>{
             {kPrefix + "%41%42%43%44%45%46%47%48", kPrefix + "%41%42%4..."},
             {kPrefix + "%25%25%25%25secret", kPrefix + "%25%25%2..."},
             {kPrefix + "sk%20with%20blanks", kPrefix + "sk%20wit..."},
             {"ORBITDESKEDGE://auth/apikey/UPPER-CASE-KEY-1234", "ORBITDESKEDGE://auth/apikey/UPPER-CA..."},
             {"OrbitDeskEdge://auth/apikey/MiXeD%2Fcase%2Fkey", "OrbitDeskEdge://auth/apikey/MiXeD%2F..."},
             // Other spellings the interface still reads a key from.
             {"orbitdeskedge:///auth/apikey/empty-host-key", "orbitdeskedge:///auth/apikey/empty-ho..."},
             {"orbitdeskedge://other/auth/apikey/path-form-key",
              "orbitdeskedge://other/auth/apikey/path-for..."},
             {"orbitdeskedge://auth/apikey//doubled-slash-key", "orbitdeskedge://auth/apikey//doubled..."},
             {"ORBITDESKEDGE://AUTH/APIKEY/shouted-route-key", "ORBITDESKEDGE://AUTH/APIKEY/shouted-..."},
             // Nothing to hide.
             {"orbitdeskedge://auth/apikey", "orbitdeskedge://auth/apikey"},
             {"https://example.com/apikey/public-page", "https://example.com/apikey/public-page"},
             {"--verbose", "--verbose"},
         }) {
        EXPECT_EQ(render_launch_arguments({c.argument}), "[\"" + c.rendered + "\"]") << c.argument;
    }
}

TEST(LaunchArguments, UpperCaseSchemeLinksAreDetectedLikeLowerCaseOnes) {
    LogCapture log;
    log_launch_arguments(Arguments{"/bin/app", "ORBITDESKEDGE://auth/apikey/upper-case-scheme-key",
                                   kPrefix + "k%2F%2F%2Fpercent-key"});
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "🔍 CLI ARGS: [\"/bin/app\", \"ORBITDESKEDGE://auth/apikey/upper-ca...\", \"" + kPrefix +
                      "k%2F%2F%...\"]",
                  "🔑 API KEY DETECTED: upper-ca...",
                  "🔑 API KEY DETECTED: k%2F%2F%...",
                  kDeepLinkNote,
              }));
    EXPECT_EQ(log.text().find("upper-case-scheme-key"), std::string::npos);
    EXPECT_EQ(log.text().find("percent-key"), std::string::npos);
}

TEST(LaunchArguments, NoArgumentsListsOnlyTheExecutable) {
    LogCapture log;
    log_launch_arguments(Arguments{"/opt/OrbitDesk Zive/orbitdesk-edge"});
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "🔍 CLI ARGS: [\"/opt/OrbitDesk Zive/orbitdesk-edge\"]", kDeepLinkNote}));
    EXPECT_NE(log.text().find("[INFO][orbitdesk_edge_lib] 🔍 CLI ARGS: "), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("[INFO][orbitdesk_edge_lib] 🔗 Deep link"), std::string::npos) << log.text();
}

TEST(LaunchArguments, ElementsAreQuotedAndEscaped) {
    const Arguments arguments{"/bin/app",   "say \"hi\"",       "C:\\dir",
                              "two\nlines", "tab\there",        "bell\x07",
                              "del\x7f",    "next\xC2\x85line", "zero"s + '\0' + "end"};
    EXPECT_EQ(render_launch_arguments(arguments),
              R"(["/bin/app", "say \"hi\"", "C:\\dir", "two\nlines", "tab\there", "bell\u{7}", "del\u{7f}", )"
              R"("next\u{85}line", "zero\0end"])");
}

TEST(LaunchArguments, LinksAreRedactedAndDetectedInArgumentOrder) {
    const std::string first_key = "0123456789abcdef0123456789abcdef0123";
    const std::string second_key = "ключ-абвгдежз-секрет";
    const Arguments arguments{"/bin/app", kPrefix + first_key, "--verbose", kPrefix + second_key, kPrefix};
    LogCapture log;
    log_launch_arguments(arguments);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "🔍 CLI ARGS: [\"/bin/app\", \"" + kPrefix + "01234567...\", \"--verbose\", \"" + kPrefix +
                      "ключ-абв...\", \"" + kPrefix + "...\"]",
                  "🔑 API KEY DETECTED: 01234567...",
                  "🔑 API KEY DETECTED: ключ-абв...",
                  "🔑 API KEY DETECTED: ...",
                  kDeepLinkNote,
              }));
    const std::string text = log.text();
    EXPECT_EQ(text.find(first_key), std::string::npos);
    EXPECT_EQ(text.find(second_key), std::string::npos);
    EXPECT_EQ(text.find(first_key.substr(0, 9)), std::string::npos);
}

TEST(LaunchArguments, ControlCharactersInAKeyCannotBreakTheDetectionLine) {
    LogCapture log;
    log_launch_arguments(Arguments{"/bin/app", kPrefix + "ab\ncdefghSECRETPART"});
    // Three lines for three log calls: the line feed in the key stays escaped.
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"🔍 CLI ARGS: [\"/bin/app\", \"" + kPrefix + "ab\\ncdefg...\"]",
                                        "🔑 API KEY DETECTED: ab\\ncdefg...", kDeepLinkNote}));
    EXPECT_EQ(log.text().find("SECRETPART"), std::string::npos) << log.text();
}

TEST(LaunchArguments, InvalidUtf8BecomesReplacementCharacters) {
    const Arguments raw{"/bin/app\xFF", kPrefix + "\xE2\x82\xC0\xAFkey-after-bad-bytes", "ok-\xED\xA0\x80"};
    const Arguments text = to_utf8_arguments(raw);
    EXPECT_EQ(text, (Arguments{"/bin/app\uFFFD", kPrefix + "\uFFFD\uFFFD\uFFFDkey-after-bad-bytes",
                               "ok-\uFFFD\uFFFD\uFFFD"}));
    for (const auto& argument : text) {
        EXPECT_TRUE(is_valid_utf8(argument)) << argument;
    }
    LogCapture log;
    log_launch_arguments(text);
    EXPECT_EQ(log.messages()[1], "🔑 API KEY DETECTED: \uFFFD\uFFFD\uFFFDkey-a...");
}

TEST(LaunchArguments, WellFormedTextIsKeptAsItIs) {
    const Arguments raw{"/usr/bin/app", "日本語", "emoji 🔑", "", "\xF4\x8F\xBF\xBF"};
    EXPECT_EQ(to_utf8_arguments(raw), raw);
}

class ProcessArgumentsFile : public ::testing::Test {
protected:
    void SetUp() override { path_ = ::testing::TempDir() + "cmdline-" + std::to_string(::getpid()); }
    void TearDown() override { std::remove(path_.c_str()); }
    void write(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
    std::string path_;
};

TEST_F(ProcessArgumentsFile, SplitsAtNulsKeepingEmptyArguments) {
    write("/bin/app\0\0two words\0"s);
    EXPECT_EQ(read_process_arguments(path_), (Arguments{"/bin/app", "", "two words"}));
}

TEST_F(ProcessArgumentsFile, KeepsAnUnterminatedLastArgument) {
    write("/bin/app\0tail"s);
    EXPECT_EQ(read_process_arguments(path_), (Arguments{"/bin/app", "tail"}));
}

TEST_F(ProcessArgumentsFile, MissingFileStillYieldsTheExecutable) {
    const Arguments arguments = read_process_arguments(path_ + "-missing");
    ASSERT_EQ(arguments.size(), 1u);
    EXPECT_EQ(arguments[0], program_invocation_name);
}

TEST(ProcessArguments, AreReadFromTheRunningProcess) {
    const Arguments arguments = read_process_arguments();
    ASSERT_FALSE(arguments.empty());
    EXPECT_NE(arguments[0].find("launch_args_tests"), std::string::npos) << arguments[0];
    EXPECT_EQ(arguments.size(), static_cast<std::size_t>(::testing::internal::GetArgvs().size()));
}

}  // namespace
}  // namespace orbitdesk::launch_args
