#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/download_folder.hpp"
#include "platform/download_outcomes.hpp"
#include "platform/origin_policy.hpp"

namespace orbitdesk::platform {
namespace {

using json = nlohmann::json;
using std::filesystem::path;

const path kHome = "/home/ada";

TEST(DownloadFolder, ReadsTheDownloadEntryOfUserDirs) {
    struct Case {
        std::optional<std::string> text;
        path folder;
    };
    const std::vector<Case> cases{
        {std::nullopt, "/home/ada/Downloads"},
        {"", "/home/ada/Downloads"},
        {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
         "/home/ada/Téléchargements"},
        {"XDG_DOWNLOAD_DIR=\"/srv/incoming\"", "/srv/incoming"},
        {"  XDG_DOWNLOAD_DIR = \"$HOME/My \\\"Stuff\\\"\"  \r\n", "/home/ada/My \"Stuff\""},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"", "/home/ada"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/a/../b\"", "/home/ada/b"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/first\"\nXDG_DOWNLOAD_DIR=\"$HOME/second\"", "/home/ada/second"},
        // Forms xdg-user-dirs never writes are ignored.
        {"XDG_DOWNLOAD_DIR=\"relative/dir\"", "/home/ada/Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOMEWORK/x\"", "/home/ada/Downloads"},
        {"XDG_DOWNLOAD_DIR=$HOME/unquoted", "/home/ada/Downloads"},
        {"# XDG_DOWNLOAD_DIR=\"/commented/out\"", "/home/ada/Downloads"},
        {"XDG_DOWNLOAD_DIRS=\"/other/key\"", "/home/ada/Downloads"},
    };
    for (const Case& c : cases) {
        std::optional<std::string_view> text;
        if (c.text) text = *c.text;
        EXPECT_EQ(download_folder(text, kHome), c.folder) << c.text.value_or("(no file)");
    }
}

TEST(DownloadFolder, KeepsOnlyTheLastPartOfTheSuggestedName) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"mcp-gmail-logs.txt", "mcp-gmail-logs.txt"},
        {"../../.bashrc", ".bashrc"},
        {"/etc/passwd", "passwd"},
        {"a\\b\\c.txt", "c.txt"},
        {"bad\nname\x01.txt", "badname.txt"},
        {"..", "download"},
        {"", "download"},
        {"dir/", "download"},
    };
    for (const auto& [suggested, name] : cases) EXPECT_EQ(download_file_name(suggested), name) << suggested;
}

TEST(DownloadFolder, NumbersANameThatIsTakenBeforeItsExtension) {
    std::set<path> taken;
    const auto is_taken = [&taken](const path& p) { return taken.contains(p); };
    const path folder = "/home/ada/Downloads";

    EXPECT_EQ(unused_download_path(folder, "mcp-x-logs.txt", is_taken), folder / "mcp-x-logs.txt");
    taken.insert(folder / "mcp-x-logs.txt");
    EXPECT_EQ(unused_download_path(folder, "mcp-x-logs.txt", is_taken), folder / "mcp-x-logs (1).txt");
    taken.insert(folder / "mcp-x-logs (1).txt");
    EXPECT_EQ(unused_download_path(folder, "mcp-x-logs.txt", is_taken), folder / "mcp-x-logs (2).txt");

    taken.insert(folder / "README");
    EXPECT_EQ(unused_download_path(folder, "README", is_taken), folder / "README (1)");
    taken.insert(folder / ".profile");
    EXPECT_EQ(unused_download_path(folder, ".profile", is_taken), folder / ".profile (1)");
    taken.insert(folder / "a.tar.gz");
    EXPECT_EQ(unused_download_path(folder, "a.tar.gz", is_taken), folder / "a.tar (1).gz");

    EXPECT_EQ(unused_download_path(folder, "x.txt", [](const path&) { return true; }), std::nullopt);
}

TEST(DownloadFolder, ShowsPathsInTheHomeFolderWithATilde) {
    EXPECT_EQ(path_for_display("/home/ada/Downloads/mcp-gmail-logs.txt", kHome),
              "~/Downloads/mcp-gmail-logs.txt");
    EXPECT_EQ(path_for_display("/home/adam/x.txt", kHome), "/home/adam/x.txt");
    EXPECT_EQ(path_for_display("/srv/incoming/x.txt", kHome), "/srv/incoming/x.txt");
}

TEST(DownloadPolicy, OnlyTheAppsOwnFilesAndBlobsAreSaved) {
    for (const char* uri :
         {"blob:orbitdesk://localhost/6f1d-42", "orbitdesk://localhost/logos/default.svg"}) {
        EXPECT_TRUE(download_allowed(uri)) << uri;
    }
    for (const char* uri :
         {"blob:https://example.com/6f1d", "https://example.com/x.txt", "data:text/plain,hi", "about:blank",
          "file:///etc/passwd", "blob:orbitdesk://evil/1", ""}) {
        EXPECT_FALSE(download_allowed(uri)) << uri;
    }
}

// Collects what reaches the page through a reply.
struct Answers {
    std::vector<std::pair<bool, std::string>> got;
    Reply reply() {
        return Reply([this](bool ok, std::string payload) { got.emplace_back(ok, std::move(payload)); });
    }
};

const PagePermissions kMainMayAsk({PageGrant{{"main"}, {std::string(kDownloadOutcomeOperation)}}});

TEST(DownloadOutcomes, AnswersTheQuestionWhetherItComesBeforeOrAfterTheEnd) {
    Answers answers;  // outlives the outcomes, whose waiting replies answer when dropped
    DownloadOutcomes outcomes;

    answer_download_question(outcomes, {{"url", "blob:a"}}, kMainMayAsk, "main", answers.reply());
    EXPECT_TRUE(answers.got.empty());
    outcomes.settle("blob:b", Result<SavedDownload>::failure("No space left on device"));
    outcomes.settle("blob:a",
                    Result<SavedDownload>::success({"/home/ada/Downloads/x.txt", "~/Downloads/x.txt"}));
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_TRUE(answers.got[0].first);
    EXPECT_EQ(json::parse(answers.got[0].second),
              (json{{"path", "/home/ada/Downloads/x.txt"}, {"shown", "~/Downloads/x.txt"}}));

    answer_download_question(outcomes, {{"url", "blob:b"}}, kMainMayAsk, "main", answers.reply());
    ASSERT_EQ(answers.got.size(), 2u);
    EXPECT_EQ(answers.got[1], std::make_pair(false, std::string("No space left on device")));

    // Each outcome answers one question.
    answer_download_question(outcomes, {{"url", "blob:b"}}, kMainMayAsk, "main", answers.reply());
    EXPECT_EQ(answers.got.size(), 2u);
}

TEST(DownloadOutcomes, RefusesQuestionsNotGrantedOrMalformed) {
    Answers answers;  // outlives the outcomes, whose waiting replies answer when dropped
    DownloadOutcomes outcomes;
    answer_download_question(outcomes, {{"url", "blob:a"}}, kMainMayAsk, "other", answers.reply());
    answer_download_question(outcomes, {{"url", 7}}, kMainMayAsk, "main", answers.reply());
    answer_download_question(outcomes, json::array(), kMainMayAsk, "main", answers.reply());
    ASSERT_EQ(answers.got.size(), 3u);
    EXPECT_EQ(answers.got[0].second, "download.outcome not allowed on window \"other\"");
    EXPECT_EQ(answers.got[1].second, "invalid args `url` for operation download.outcome: expected a string");
    EXPECT_FALSE(answers.got[2].first);
}

TEST(DownloadOutcomes, KeepsABoundedNumberOfQuestionsAndOutcomes) {
    Answers answers;  // outlives the outcomes, whose waiting replies answer when dropped
    DownloadOutcomes outcomes;
    for (std::size_t i = 0; i <= DownloadOutcomes::kKept; ++i) {
        outcomes.await("blob:q" + std::to_string(i), answers.reply());
    }
    ASSERT_EQ(answers.got.size(), 1u);  // the oldest question gave way
    EXPECT_FALSE(answers.got[0].first);

    for (std::size_t i = 0; i <= DownloadOutcomes::kKept; ++i) {
        outcomes.settle("blob:e" + std::to_string(i),
                        Result<SavedDownload>::failure("e" + std::to_string(i)));
    }
    outcomes.await("blob:e0", answers.reply());  // forgotten: waits
    outcomes.await("blob:e1", answers.reply());
    ASSERT_EQ(answers.got.size(), 3u);  // the new "blob:e0" question pushed out one more old one
    EXPECT_EQ(answers.got.back().second, "e1");
}

}  // namespace
}  // namespace orbitdesk::platform
