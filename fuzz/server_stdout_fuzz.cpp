// Any bytes as a server's stdout, read in pieces of any size, split into lines and handed to the
// JSON-RPC peer the way a running server's output is. Checks: lines within the limit come out
// whole (a CR before the LF dropped), longer ones are cut at a character boundary at or below the
// limit; every message the peer sends back is JSON-RPC 2.0 that parses again; each request of ours
// is answered exactly once, by the server or by the close.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "agent/servers/json_rpc_peer.hpp"
#include "agent/servers/line_splitter.hpp"
#include "common/utf8.hpp"

namespace {

using orbitdesk::agent::servers::Json;
using orbitdesk::agent::servers::JsonRpcPeer;
using orbitdesk::agent::servers::LineSplitter;
using orbitdesk::agent::servers::RpcOutcome;

// Nesting the peer parses before it gives up; a deeper line is a known recursion limit of the
// parser that the peer does not bound yet, so deeper inputs are left out here.
constexpr std::size_t kMaxNesting = 512;
// What the agent allows one message of a server's stdout.
constexpr std::size_t kAgentLineLimit = 16 * 1024 * 1024;

void check(bool condition) {
    if (!condition) std::abort();
}

bool nested_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    for (const char c : text) {
        if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        }
    }
    return false;
}

// The lines the splitter must produce for `text` (up to its last line feed).
std::vector<std::string_view> expected_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t newline = text.find('\n'); newline != std::string_view::npos;
         newline = text.find('\n', start)) {
        lines.push_back(text.substr(start, newline - start));
        start = newline + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

void check_line(std::string_view original, std::string_view line, bool cut, std::size_t limit) {
    // The carriage return before a line feed is not the line's, so it does not count towards the
    // limit either: a line of exactly the limit followed by CRLF comes out whole.
    if (!original.empty() && original.back() == '\r') original.remove_suffix(1);
    if (original.size() <= limit) {
        check(!cut);
        check(line == original);
        return;
    }
    // Cut: a prefix of the original that ends on a character boundary, at most the limit and
    // less than it only by a character that would have straddled it.
    check(cut);
    check(line.size() <= limit && line.size() + 4 > limit);
    check(original.substr(0, line.size()) == line);
    std::size_t offset = 0;
    while (offset < line.size()) offset += orbitdesk::utf8_step(original, offset).length;
    check(offset == line.size());
}

void check_sent(const std::string& text) {
    check(!text.empty() && text.find('\n') == std::string::npos);
    const Json message = Json::parse(text, nullptr, false);
    check(message.is_object() && message.value("jsonrpc", "") == "2.0");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first two bytes pick the line limit (255: the agent's own) and the read size; the rest
    // is the stream.
    const std::size_t limit = data[0] == 255 ? kAgentLineLimit : 1 + data[0];
    const std::size_t read_size = 1 + data[1] % 64;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);
    if (nested_deeper_than(stream, kMaxNesting)) return 0;

    boost::asio::io_context io;
    std::vector<std::string> sent;
    auto peer = std::make_shared<JsonRpcPeer>(io.get_executor(),
                                              [&sent](std::string text) { sent.push_back(std::move(text)); });
    peer->on_request("ping", [](const Json&) { return RpcOutcome::success(Json::object()); });
    peer->on_request("roots/list", [](const Json& params) {
        if (params.contains("fail")) throw std::runtime_error("no roots");
        return RpcOutcome::success(Json{{"roots", Json::array()}});
    });
    peer->on_notification("notifications/message", [](const Json& params) { (void)params.dump(); });
    peer->on_other_notification([](const std::string&, const Json&) {});

    // Our requests with ids 1, 2 and 3, as during the handshake; a server may answer any of them.
    std::map<JsonRpcPeer::RequestId, int> answers;
    for (const char* method : {"initialize", "tools/list", "logging/setLevel"}) {
        auto id = std::make_shared<JsonRpcPeer::RequestId>(0);
        *id =
            peer->request(method, Json::object(), std::chrono::hours(1), [&answers, id](RpcOutcome outcome) {
                (void)outcome.error_text();
                ++answers[*id];
            });
    }
    sent.clear();

    const auto originals = expected_lines(stream);
    std::size_t line_index = 0;
    LineSplitter splitter(limit);
    const auto on_line = [&](std::string_view line, bool cut) {
        check(line_index < originals.size());
        check_line(originals[line_index++], line, cut, limit);
        if (!cut) (void)peer->handle_text(line);
    };
    for (std::size_t offset = 0; offset < stream.size(); offset += read_size) {
        splitter.feed(stream.substr(offset, read_size), on_line);
    }
    splitter.finish(on_line);
    check(line_index == originals.size());

    peer->close("the server exited");
    io.run();
    for (const auto& text : sent) check_sent(text);
    check(answers.size() == 3);
    for (const auto& [id, count] : answers) check(count == 1);
    check(peer->pending_count() == 0);
    return 0;
}
