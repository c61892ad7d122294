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
    LogJournal journal(3);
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
