#include <gtest/gtest.h>

#include "agent/servers/line_splitter.hpp"
#include "agent/servers/log_journal.hpp"

namespace orbitdesk::agent::servers {
namespace {

struct Line {
    std::string text;
    bool cut;
    bool operator==(const Line&) const = default;
};

std::vector<Line> split(std::size_t limit, const std::vector<std::string>& chunks, bool finish = true) {
    LineSplitter splitter(limit);
    std::vector<Line> lines;
    const auto collect = [&](std::string_view line, bool cut) { lines.push_back({std::string(line), cut}); };
    for (const auto& chunk : chunks) splitter.feed(chunk, collect);
    if (finish) splitter.finish(collect);
    return lines;
}

TEST(LineSplitter, SplitsAcrossChunksAndDropsCarriageReturns) {
    EXPECT_EQ(split(100, {"one\r\ntw", "o\n\nthr", "ee"}),
              (std::vector<Line>{{"one", false}, {"two", false}, {"", false}, {"three", false}}));
    EXPECT_EQ(split(100, {"a\n"}, true), (std::vector<Line>{{"a", false}}));
}

TEST(LineSplitter, LongLinesAreCutAtTheLimitWithoutSplittingACharacter) {
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    // 8 bytes of room: two euros fit (6 bytes), the third would straddle the limit.
    const auto lines = split(8, {euro + euro, euro + euro + "tail\nnext\n"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (Line{euro + euro, true}));
    EXPECT_EQ(lines[1], (Line{"next", false}));
}

TEST(LineSplitter, AHugeLineCostsNoMoreThanTheLimit) {
    LineSplitter splitter(8192);
    std::size_t longest = 0;
    const std::string chunk(64 * 1024, 'x');
    for (int i = 0; i < 200; ++i) {
        splitter.feed(chunk, [&](std::string_view line, bool) { longest = std::max(longest, line.size()); });
    }
    splitter.feed("\n", [&](std::string_view line, bool cut) {
        longest = line.size();
        EXPECT_TRUE(cut);
    });
    EXPECT_EQ(longest, 8192u);
}

TEST(LogJournal, KeepsTheLastEntriesOfEachServerAndReplaysInOrderAfterASeq) {
    LogJournal journal(JournalLimits{3, 1024 * 1024, 1024 * 1024});
    for (int i = 0; i < 5; ++i) {
        journal.append("a", {{"n", "a" + std::to_string(i)}});
        journal.append("b", {{"n", "b" + std::to_string(i)}});
    }
    const auto all = journal.entries_after(0);
    std::vector<std::string> names;
    for (const auto& entry : all) names.push_back(entry.payload["n"]);
    EXPECT_EQ(names, (std::vector<std::string>{"a2", "b2", "a3", "b3", "a4", "b4"}));

    const auto later = journal.entries_after(all[3].seq);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0].payload["n"], "a4");

    journal.forget("a");
    EXPECT_EQ(journal.entries_after(0).size(), 3u);
}

TEST(LineSplitter, ALineThatExactlyFillsTheLimitComesOutWhole) {
    struct Case {
        const char* name;
        std::string input;
        std::string line;
    };
    const std::string eight = "abcdefgh";
    const std::string euro_end = "abcde\xE2\x82\xAC";  // 8 bytes, the last character three of them
    for (const Case& c :
         {Case{"line feed", eight + "\n", eight}, Case{"carriage return", eight + "\r\n", eight},
          Case{"multibyte end", euro_end + "\n", euro_end}, Case{"end of stream", eight, eight}}) {
        LineSplitter splitter(8);
        std::vector<std::pair<std::string, bool>> lines;
        const auto collect = [&](std::string_view line, bool cut) {
            lines.emplace_back(std::string(line), cut);
        };
        // Byte by byte as well as at once: a pipe may deliver it either way.
        for (const bool bytewise : {false, true}) {
            lines.clear();
            if (bytewise) {
                for (const char byte : c.input) splitter.feed(std::string_view(&byte, 1), collect);
            } else {
                splitter.feed(c.input, collect);
            }
            splitter.finish(collect);
            ASSERT_EQ(lines.size(), 1u) << c.name;
            EXPECT_EQ(lines[0].first, c.line) << c.name;
            EXPECT_FALSE(lines[0].second) << c.name << ": reported as cut";
        }
    }
}

TEST(LogJournal, KeepsWithinItsByteBoundsDroppingTheOldestFirst) {
    const auto entry = [](const std::string& text) { return nlohmann::ordered_json{{"m", text}}; };
    const std::size_t entry_bytes = entry(std::string(100, 'x')).dump().size();
    // Room for three entries per server and five in all.
    LogJournal journal(JournalLimits{500, 3 * entry_bytes, 5 * entry_bytes});
    for (int i = 0; i < 4; ++i) journal.append("noisy", entry(std::string(99, 'a') + std::to_string(i)));
    std::vector<std::string> kept;
    for (const auto& e : journal.entries_after(0))
        kept.push_back(e.payload["m"].get<std::string>().substr(99));
    EXPECT_EQ(kept, (std::vector<std::string>{"1", "2", "3"}));

    for (int i = 0; i < 3; ++i) journal.append("quiet", entry(std::string(99, 'b') + std::to_string(i)));
    kept.clear();
    for (const auto& e : journal.entries_after(0))
        kept.push_back(e.payload["m"].get<std::string>().substr(98));
    // The overall bound took the oldest entries of all servers.
    EXPECT_EQ(kept, (std::vector<std::string>{"a2", "a3", "b0", "b1", "b2"}));
    EXPECT_LE(journal.bytes(), 5 * entry_bytes);

    journal.forget("quiet");
    EXPECT_EQ(journal.entries_after(0).size(), 2u);
    EXPECT_EQ(journal.bytes(), 2 * entry_bytes);
}

TEST(LineRateLimiter, AdmitsTheLimitPerWindowAndCountsTheRest) {
    using Clock = LineRateLimiter::Clock;
    LineRateLimiter limiter(200, std::chrono::milliseconds(1000));
    const auto start = Clock::now();
    int admitted = 0;
    for (int i = 0; i < 1000; ++i)
        admitted += limiter.admit(start + std::chrono::microseconds(i * 100)) ? 1 : 0;
    EXPECT_EQ(admitted, 200);
    EXPECT_EQ(limiter.take_dropped(), 800u);
    EXPECT_EQ(limiter.take_dropped(), 0u);
    EXPECT_TRUE(limiter.admit(start + std::chrono::milliseconds(1001)));
}

}  // namespace
}  // namespace orbitdesk::agent::servers
