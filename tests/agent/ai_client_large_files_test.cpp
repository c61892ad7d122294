/*
 * Drives the agent's reading and staged writing of an AI-client file through a signed-in WebSocket
 * link, using files much larger than one message. The fixture starts a RunningAgent whose
 * AI-client folders point at a temporary home, then signs in one link. read_whole walks the file,
 * or its backup, by offset and version. stage and write_staged cut a text with pieces_of, send
 * every piece but the last to stage_ai_client_config, and commit the last one with
 * write_ai_client_config under the stage's id. The tests cover a byte-exact round trip, a version
 * check that still refuses a changed file, per-link limits on stage size, count and total bytes,
 * and an AiClientStages timer that drops an uncommitted stage.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <fstream>

#include "../support/temp_dir.hpp"
#include "agent/ai_client_files.hpp"
#include "agent/ai_client_stages.hpp"
#include "agent/websocket_server.hpp"
#include "common/file_io.hpp"
#include "running_agent.hpp"
#include "ws_test_client.hpp"

namespace orbitdesk::agent {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A ~/.claude.json as Claude Code grows it: project history full of quotes, backslashes and
// text beyond ASCII, which JSON escaping makes larger on the link.
std::string large_claude_file(std::size_t bytes) {
    // Whole projects of 20 history entries are appended while the text is still short of `bytes`,
    // so the result overshoots the request by up to one project.
    std::string text = "{\n  \"numStartups\": 412,\n  \"projects\": {\n";
    for (int project = 0; text.size() < bytes; ++project) {
        text += "    \"/home/ada/src/p" + std::to_string(project) + "\": {\"history\": [";
        for (int entry = 0; entry < 20; ++entry) {
            text +=
                "{\"display\": \"fix the \\\"parser\\\" in C:\\\\src \xC3\xA9t\xC3\xA9 \xE2\x98\x95 "
                "\xF0\x9F\x9A\x80 #" +
                std::to_string(entry) + "\"},\n      ";
        }
        // The empty object closes each history array, which lets every entry before it end with a
        // comma.
        text += "{}]},\n";
    }
    // Each project from the loop ends with a comma, so a last project without one closes the
    // projects object and leaves valid JSON.
    text += "    \"/\": {}\n  },\n  \"mcpServers\": {}\n}\n";
    return text;
}

// The text cut into pieces of at most `max` bytes, each ending at a character's end.
std::vector<std::string> pieces_of(std::string_view text, std::size_t max = kMaxAiClientPieceBytes) {
    std::vector<std::string> pieces;
    while (!text.empty()) {
        std::size_t end = std::min(max, text.size());
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        pieces.emplace_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return pieces;
}

class AiClientLargeFilesTest : public ::testing::Test {
protected:
    // Agent data lives under data and the AI-client folders under a separate home, so the tests
    // write .claude.json where the agent looks for it. Every test starts with one signed-in link.
    AiClientLargeFilesTest() {
        fs::create_directories(home());
        auto options = options_for(dir_.path() / "data");
        options.ai_client_folders = AiClientFolders{home(), home() / ".config"};
        agent_ = std::make_unique<RunningAgent>(options);
        client_ = signed_in_link();
    }

    [[nodiscard]] fs::path home() const { return dir_.path() / "home"; }
    [[nodiscard]] fs::path claude_file() const { return home() / ".claude.json"; }
    [[nodiscard]] std::string claude_text() const {
        // The read uses the same size cap as the file limit. A failure is folded into the returned
        // text in angle brackets, so a comparison fails and shows the reason instead of throwing.
        auto text = read_whole_file(claude_file(), kMaxAiClientFileBytes);
        return text ? text.value() : "<" + text.error() + ">";
    }

    std::unique_ptr<WsTestClient> signed_in_link() {
        auto link = std::make_unique<WsTestClient>(agent_->port());
        EXPECT_EQ(link->call("login", {{"apiKey", "any-key"}})["result"]["status"], "success");
        // Waiting for this event means each returned link has already received the config update
        // that follows sign-in.
        link->wait_for_event("edge:config_update");
        return link;
    }

    // Reads the whole file (or its backup) piece by piece as the page does, checking that each
    // answer stays a small frame; answers the text and the version.
    std::pair<std::string, std::string> read_whole(const char* part = "file") {
        std::string text;
        std::string version;
        std::size_t size = 0;
        std::size_t offset = 0;
        do {
            TestJson params{{"clientId", "claude-code"}, {"part", part}, {"offset", offset}};
            // Only the first read goes without a version. Every later read passes the version
            // learned from offset 0, so all pieces are asked of one version.
            if (offset > 0) params["version"] = version;
            const auto answer = client_->call("read_ai_client_config", params);
            const auto& piece = answer["result"];
            if (!piece.is_object()) throw std::runtime_error(answer.dump().substr(0, 300));
            // The whole answer, with the escaping of its text, may exceed one piece by at most
            // 1024 bytes.
            EXPECT_LE(answer.dump().size(), kMaxAiClientPieceBytes + 1024) << "at offset " << offset;
            if (offset == 0) {
                version = piece["version"];
                size = piece["size"];
            }
            EXPECT_EQ(piece["version"], version);
            text += piece["text"].get<std::string>();
            const std::size_t end = piece["end"];
            // An end that does not pass the offset while the file is still unfinished would loop
            // forever, so it throws.
            if (end <= offset && end < size) throw std::runtime_error("a read made no progress");
            offset = end;
        } while (offset < size);
        return {text, version};
    }

    // Stages all pieces of `text` but the last on `link`; answers the stage's id.
    static std::string stage(WsTestClient& link, const std::vector<std::string>& pieces) {
        std::string stage_id;
        // The bound i + 1 < size leaves out the last piece. With a single piece nothing is staged
        // and the returned id stays empty.
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
            TestJson params{{"text", pieces[i]}};
            // Only the first call omits stageId, which opens a new stage; each later piece is
            // appended to that stage.
            if (!stage_id.empty()) params["stageId"] = stage_id;
            const auto staged = link.call("stage_ai_client_config", params);
            if (!staged["result"]["stageId"].is_string()) throw std::runtime_error(staged.dump());
            stage_id = staged["result"]["stageId"];
        }
        return stage_id;
    }

    TestJson write_staged(WsTestClient& link, const std::string& text, const std::string& version) {
        const auto pieces = pieces_of(text);
        // The last piece travels with the commit itself. A text of one piece is therefore written
        // with an empty stageId.
        return link.call("write_ai_client_config", {{"clientId", "claude-code"},
                                                    {"version", version},
                                                    {"stageId", stage(link, pieces)},
                                                    {"text", pieces.back()}});
    }

    TempDir dir_;
    std::unique_ptr<RunningAgent> agent_;
    std::unique_ptr<WsTestClient> client_;
};

TEST_F(AiClientLargeFilesTest, AThreeMebibyteFileIsReadAndWrittenBackByteForByte) {
    const std::string original = large_claude_file(3 * 1024 * 1024);
    // JSON escaping makes the text larger than three messages, so only a read in pieces can carry
    // it.
    ASSERT_GT(TestJson(original).dump().size(), 3 * kMaxMessageBytes) << "escaping makes it larger still";
    std::ofstream(claude_file(), std::ios::binary) << original;

    const auto [read, version] = read_whole();
    EXPECT_TRUE(read == original) << "the pieces put together are not the file";
    EXPECT_EQ(version, ai_client_file_version(original));

    // This drops the final "}\n" and appends a new key before a fresh closing brace, so the text
    // stays valid JSON and changes its version.
    const std::string changed = original.substr(0, original.size() - 2) + ",\n  \"orbitdesk\": true\n}\n";
    const auto written = write_staged(*client_, changed, version);
    ASSERT_EQ(written["result"]["status"], "success") << written.dump().substr(0, 300);
    EXPECT_EQ(written["result"]["version"], ai_client_file_version(changed));
    EXPECT_TRUE(claude_text() == changed) << "the file is not the text written";

    EXPECT_TRUE(read_whole().first == changed);
    // The backup holds the text from before the write, and it is read back in pieces in the same
    // way.
    EXPECT_TRUE(read_whole("backup").first == original) << "the backup comes back in pieces too";
    EXPECT_EQ(client_->call("ping")["result"]["message"], "pong") << "the link is still up";
}

TEST_F(AiClientLargeFilesTest, AStagedWriteStillRefusesAFileChangedSinceItWasRead) {
    const std::string original = large_claude_file(1024 * 1024);
    std::ofstream(claude_file(), std::ios::binary) << original;
    const auto version = read_whole().second;
    // Appending one space after the read changes the file, so the version learned from the read no
    // longer matches.
    std::ofstream(claude_file(), std::ios::binary | std::ios::app) << " ";

    const auto pieces = pieces_of(original + "\n");
    const auto stage_id = stage(*client_, pieces);
    const TestJson params{
        {"clientId", "claude-code"}, {"version", version}, {"stageId", stage_id}, {"text", pieces.back()}};
    const auto refused = client_->call("write_ai_client_config", params);
    // The stale write is refused and the file keeps its appended space. The stage is consumed
    // anyway, so the retry below gets an invalid-params error saying there is no stage.
    EXPECT_EQ(refused["error"]["code"], -32002) << refused.dump().substr(0, 300);
    EXPECT_TRUE(claude_text() == original + " ");
    const auto again = client_->call("write_ai_client_config", params);
    EXPECT_EQ(again["error"]["code"], -32602) << "the write took the stage";
    EXPECT_NE(again["error"]["data"].get<std::string>().find("no stage"), std::string::npos) << again.dump();
}

TEST_F(AiClientLargeFilesTest, StagesOutsideTheirBoundsAreRefusedWithTheReason) {
    // A full-size piece; one byte more goes over the per-piece cap, both when staging and in an
    // unstaged write's text.
    const std::string piece(kMaxAiClientPieceBytes, 'x');
    const auto refusal = [&](const TestJson& answer) {
        EXPECT_EQ(answer["error"]["code"], -32602) << answer.dump().substr(0, 200);
        return answer["error"].value("data", "");
    };
    EXPECT_EQ(refusal(client_->call("stage_ai_client_config", {{"text", piece + "x"}})),
              "a piece holds at most 256 KiB");
    EXPECT_EQ(
        refusal(client_->call("write_ai_client_config",
                              {{"clientId", "claude-code"}, {"version", "missing"}, {"text", piece + "x"}})),
        "text holds at most 256 KiB: stage larger texts in pieces");
    EXPECT_EQ(refusal(client_->call("stage_ai_client_config", {{"text", "x"}, {"stageId", "stage-999"}})),
              "no stage \"stage-999\" (it timed out or was used)");

    // One stage may grow to a whole file's size, and no further.
    std::string stage_id;
    // This grows a single stage by whole pieces until it holds kMaxAiClientFileBytes. The next
    // single byte goes past that limit and drops the stage.
    for (std::size_t size = 0; size < kMaxAiClientFileBytes; size += piece.size()) {
        TestJson params{{"text", piece}};
        if (!stage_id.empty()) params["stageId"] = stage_id;
        stage_id = client_->call("stage_ai_client_config", params)["result"].value("stageId", "");
        ASSERT_FALSE(stage_id.empty()) << "at " << size;
    }
    EXPECT_EQ(refusal(client_->call("stage_ai_client_config", {{"text", "x"}, {"stageId", stage_id}})),
              "a staged text holds at most 4 MiB; the stage is dropped");

    // A link has a few stages at a time, and they are its own.
    std::vector<std::string> ids;
    // Fills the link's stage slots with one-byte stages, so the next new stage is refused for
    // their count.
    for (std::size_t i = 0; i < kMaxAiClientStagesPerLink; ++i) {
        ids.push_back(
            client_->call("stage_ai_client_config", {{"text", "{"}})["result"].value("stageId", ""));
        ASSERT_FALSE(ids.back().empty());
    }
    EXPECT_EQ(refusal(client_->call("stage_ai_client_config", {{"text", "{"}})),
              "at most 4 writes may be staged on one link");
    // A second signed-in link cannot commit the first link's stage: it gets the same no-stage
    // refusal, and the file is never created.
    auto other = signed_in_link();
    EXPECT_EQ(
        refusal(other->call(
            "write_ai_client_config",
            {{"clientId", "claude-code"}, {"version", "missing"}, {"stageId", ids.front()}, {"text", "}"}})),
        "no stage \"" + ids.front() + "\" (it timed out or was used)");
    EXPECT_FALSE(fs::exists(claude_file()));

    // Those stages still commit on their own link.
    const auto written = client_->call(
        "write_ai_client_config",
        {{"clientId", "claude-code"}, {"version", "missing"}, {"stageId", ids.front()}, {"text", "}"}});
    // With no file present, version "missing" is accepted. The staged "{" plus the final "}" make
    // the file read "{}".
    EXPECT_EQ(written["result"]["status"], "success") << written.dump();
    EXPECT_EQ(claude_text(), "{}");
}

TEST_F(AiClientLargeFilesTest, ALinkMayNotStageMoreThanItsShare) {
    const std::string piece(kMaxAiClientPieceBytes, 'x');
    std::size_t staged = 0;
    std::string refused;
    // Stages full pieces across up to kMaxAiClientStagesPerLink stages, each capped at the file
    // size, and stops at the first refusal. The bytes accepted before that refusal must equal the
    // link's staging budget.
    for (std::size_t stage = 0; stage < kMaxAiClientStagesPerLink && refused.empty(); ++stage) {
        std::string stage_id;
        for (std::size_t size = 0; size + piece.size() <= kMaxAiClientFileBytes && refused.empty();
             size += piece.size()) {
            TestJson params{{"text", piece}};
            if (!stage_id.empty()) params["stageId"] = stage_id;
            const auto answer = client_->call("stage_ai_client_config", params);
            if (answer.contains("error")) {
                refused = answer["error"].value("data", "");
            } else {
                stage_id = answer["result"]["stageId"];
                staged += piece.size();
            }
        }
    }
    EXPECT_EQ(refused, "at most 8 MiB may be staged on one link");
    EXPECT_EQ(staged, kMaxAiClientStagedBytesPerLink);
}

TEST(AiClientStagesTest, AStageNobodyCommitsIsDroppedAfterTheTimeOut) {
    boost::asio::io_context io;
    // Stages here time out after 200 ms. The first argument of append, take and stage_count says
    // whose stages are meant, and an empty id opens a new stage.
    AiClientStages stages(io.get_executor(), std::chrono::milliseconds(200));
    const auto abandoned = stages.append(1, "", "{\"abandoned\": ");
    ASSERT_TRUE(abandoned) << abandoned.error();
    const auto committed = stages.append(2, "", "{\"committed\": ");
    ASSERT_TRUE(committed) << committed.error();
    // Taking a stage removes it, so only owner 1 still has a stage before the sweep.
    EXPECT_EQ(stages.take(2, committed.value().id), "{\"committed\": ") << "taken in time";
    EXPECT_EQ(stages.stage_count(1), 1U);

    // The sweep is the only work left: run returns once it has fired.
    io.run_for(std::chrono::seconds(30));
    EXPECT_EQ(stages.stage_count(1), 0U);
    EXPECT_FALSE(stages.take(1, abandoned.value().id));
    // Once the sweep has dropped the stage, neither take nor append can revive its id.
    EXPECT_FALSE(stages.append(1, abandoned.value().id, "1}")) << "a piece for a dropped stage";
}

}  // namespace
}  // namespace orbitdesk::agent
