#include "agent/servers/sse_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/servers/cut_message_id.hpp"

namespace orbitdesk::agent::servers {
namespace {

struct Seen {
    std::string type;
    std::string data;
    bool too_large = false;
};

bool operator==(const Seen& a, const Seen& b) {
    return a.type == b.type && a.data == b.data && a.too_large == b.too_large;
}

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    return out << "{" << seen.type << ", \"" << seen.data << "\"" << (seen.too_large ? ", too large" : "")
               << "}";
}

// Feeds the stream in pieces of `piece` bytes (0: whole).
std::vector<Seen> parse(SseParser& parser, std::string_view stream, std::size_t piece = 0) {
    std::vector<Seen> seen;
    const auto take = [&seen](SseEvent& event) { seen.push_back({event.type, event.data, event.too_large}); };
    if (piece == 0) piece = stream.size() + 1;
    for (std::size_t at = 0; at < stream.size(); at += piece) parser.feed(stream.substr(at, piece), take);
    return seen;
}

struct FramingCase {
    const char* name;
    std::string stream;
    std::vector<Seen> events;
};

TEST(SseParser, SplitsEventsAlikeWhateverPiecesTheBytesArriveIn) {
    const std::vector<FramingCase> cases = {
        {"line feeds", "data: {\"a\":1}\n\ndata: two\n\n", {{"message", "{\"a\":1}"}, {"message", "two"}}},
        {"crlf", "data: one\r\n\r\ndata: two\r\n\r\n", {{"message", "one"}, {"message", "two"}}},
        {"lone cr", "data: one\r\rdata: two\r\r", {{"message", "one"}, {"message", "two"}}},
        {"data lines joined", "data: a\ndata: b\ndata\n\n", {{"message", "a\nb\n"}}},
        {"named event", "event: endpoint\ndata: /messages?s=1\n\n", {{"endpoint", "/messages?s=1"}}},
        {"comments and unknown fields", ": keep-alive\nfoo: bar\ndata:x\n\n", {{"message", "x"}}},
        {"no data, no event", "id: 7\n\nevent: ping\n\n", {}},
        {"only one space dropped", "data:  two spaces\n\n", {{"message", " two spaces"}}},
        {"byte order mark",
         "\xEF\xBB\xBF"
         "data: after bom\n\n",
         {{"message", "after bom"}}},
        {"unfinished event held", "data: done\n\ndata: not yet", {{"message", "done"}}},
    };
    for (const auto& [name, stream, events] : cases) {
        for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
            SseParser parser(1024);
            EXPECT_EQ(parse(parser, stream, piece), events) << name << ", pieces of " << piece;
        }
    }
}

TEST(SseParser, KeepsTheLastEventIdAndTheRetryDelay) {
    SseParser parser(1024);
    parse(parser, "id: first\ndata: a\n\nid: second\nretry: 2500\ndata: b\n\nretry: soon\n\n", 3);
    EXPECT_EQ(parser.last_event_id(), "second");
    EXPECT_EQ(parser.retry(), std::chrono::milliseconds(2500));
}

TEST(SseParser, AnEventOverTheBoundIsHandedOnCutAndTheStreamGoesOn) {
    SseParser parser(1000);
    const std::string huge =
        "{\"jsonrpc\":\"2.0\",\"id\":42,\"result\":{\"text\":\"" + std::string(5000, 'x') + "\"}}";
    std::vector<SseEvent> events;
    const std::string stream = "data: " + huge + "\n\ndata: small\n\n";
    for (std::size_t at = 0; at < stream.size(); at += 7)
        parser.feed(std::string_view(stream).substr(at, 7),
                    [&](SseEvent& event) { events.push_back(event); });
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[0].too_large);
    EXPECT_LE(events[0].data.size(), SseParser::kKeptBytes);
    EXPECT_LE(events[0].cut_tail.size(), SseParser::kKeptBytes);
    EXPECT_EQ(cut_message_id(events[0].data, events[0].cut_tail), 42);
    EXPECT_FALSE(events[1].too_large);
    EXPECT_EQ(events[1].data, "small");
}

TEST(SseParser, ManyDataLinesOverTheBoundTogetherAreCutToo) {
    SseParser parser(100);
    std::string stream;
    for (int i = 0; i < 50; ++i) stream += "data: " + std::string(10, 'a' + i % 26) + "\n";
    stream += "\n";
    const auto seen = parse(parser, stream, 13);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].too_large);
    EXPECT_LE(seen[0].data.size(), SseParser::kKeptBytes);
}

}  // namespace
}  // namespace orbitdesk::agent::servers
