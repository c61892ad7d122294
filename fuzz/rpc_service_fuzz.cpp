// Any frames from an app link through the RPC service, one at a time as the link reads them, with
// a second link signed in beside it. Checks: every frame sent to either link is valid UTF-8 JSON;
// every frame that is not a notification gets exactly one response, with its id, in order; and a
// key that signs in never appears whole in the agent's log.
//
// Input: frames separated by line feeds; "@KEY@" stands for a key that looks like a real one.
#include <fcntl.h>
#include <signal.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/api_key_registry.hpp"
#include "agent/edge_config_store.hpp"
#include "agent/json_document.hpp"
#include "agent/mcp_access_token.hpp"
#include "agent/rpc_service.hpp"
#include "common/utf8.hpp"

namespace {

using orbitdesk::agent::ApiKeyRegistry;
using orbitdesk::agent::EdgeConfigStore;
using orbitdesk::agent::FrameKind;
using orbitdesk::agent::Json;
using orbitdesk::agent::RpcService;

constexpr std::string_view kKeyPlaceholder = "@KEY@";
constexpr std::string_view kSecretKey = "odk-fz-3N8qLw7Rt2Yx6Vb9";

void check(bool condition) {
    if (!condition) std::abort();
}

// Removes the folder once this process has ended, however it ended: libFuzzer leaves on a crash,
// a timeout or an interrupt through _Exit, past every atexit handler and destructor. A child waits
// for the end of a pipe that only this process holds open, then runs rm; it does nothing else
// between fork and exec, so no lock another thread held can stop it.
void remove_when_process_ends(const std::string& folder) {
    int ends[2];
    check(::pipe2(ends, O_CLOEXEC) == 0);
    const pid_t remover = ::fork();
    check(remover != -1);
    if (remover == 0) {
        ::close(ends[1]);
        // Ctrl-C and a closed terminal reach the whole process group; the remover outlives both.
        ::signal(SIGINT, SIG_IGN);
        ::signal(SIGHUP, SIG_IGN);
        ::signal(SIGTERM, SIG_IGN);
        char byte = 0;
        while (::read(ends[0], &byte, 1) == -1 && errno == EINTR) {
        }
        ::execlp("rm", "rm", "-rf", "--", folder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ends[0]);
}

// A folder of its own for the store's files; in memory where the machine offers it, as every
// update is written and flushed.
const std::filesystem::path& data_root() {
    static const std::filesystem::path root = [] {
        const std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string folder = (base / "orbitdesk-rpc-fuzz-XXXXXX").string();
        check(::mkdtemp(folder.data()) != nullptr);
        remove_when_process_ends(folder);
        return std::filesystem::path(folder);
    }();
    return root;
}

std::vector<std::string_view> frames_of(std::string_view text) {
    std::vector<std::string_view> frames;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t newline = std::min(text.find('\n', start), text.size());
        frames.push_back(text.substr(start, newline - start));
        start = newline + 1;
    }
    return frames;
}

// The id a response to this frame must carry, or nothing when the frame is a notification.
std::optional<Json> expected_id(std::string_view frame) {
    bool too_deep = false;
    const auto document = orbitdesk::agent::parse_json_limited(frame, too_deep);
    if (!document || !document->is_object()) return Json(nullptr);
    const auto id = document->find("id");
    const auto version = document->find("jsonrpc");
    const auto method = document->find("method");
    const bool well_formed =
        version != document->end() && *version == "2.0" && method != document->end() && method->is_string();
    if (id == document->end()) return well_formed ? std::nullopt : std::optional<Json>(Json(nullptr));
    if (!id->is_string() && !id->is_number() && !id->is_null()) return Json(nullptr);
    return *id;
}

struct Sent {
    std::vector<Json> responses;
    std::size_t frames = 0;
    std::string signed_in_key;  // from the last "auth_success" event
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    std::string input(raw);
    for (auto at = input.find(kKeyPlaceholder); at != std::string::npos;
         at = input.find(kKeyPlaceholder, at)) {
        input.replace(at, kKeyPlaceholder.size(), kSecretKey);
    }
    std::filesystem::remove_all(data_root() / "agent");
    std::ostringstream log_text;
    auto log =
        std::make_shared<spdlog::logger>("fuzz", std::make_shared<spdlog::sinks::ostream_sink_st>(log_text));
    auto store = EdgeConfigStore::open(data_root() / "agent", log);
    check(store.ok());
    const auto keys = ApiKeyRegistry::accept_any_key();

    boost::asio::io_context io;
    auto loaded = orbitdesk::agent::McpAccessToken::load_or_create(data_root() / "agent", *log);
    check(loaded.ok());
    auto access_token = std::move(loaded).value();
    RpcService service(*store.value(), keys, access_token, log, io.get_executor(), io.get_executor());

    const auto receiver = [](Sent& into) {
        return [&into](std::string text, FrameKind) {
            check(orbitdesk::is_valid_utf8(text));
            Json frame = Json::parse(text, nullptr, false);
            check(frame.is_object() && frame.value("jsonrpc", "") == "2.0");
            ++into.frames;
            if (frame.value("method", "") == "_event" &&
                frame["params"].value("type", "") == "auth_success") {
                into.signed_in_key = frame["params"]["payload"].value("apiKey", "");
            }
            if (!frame.contains("method")) {
                check(frame.contains("id") && (frame.contains("result") || frame.contains("error")));
                into.responses.push_back(std::move(frame["id"]));
            }
        };
    };
    Sent fuzzed, watcher;
    const auto fuzzed_client = service.add_client(receiver(fuzzed));
    const auto watching_client = service.add_client(receiver(watcher));

    // One frame at a time, as a link reads the next only once the last is answered.
    const auto handle = [&](auto client, std::string_view frame) {
        bool read_more = false;
        service.handle_message(client, frame, [&read_more] { read_more = true; });
        io.restart();
        while (!read_more && io.run_one() > 0) {
        }
        check(read_more);
    };
    handle(watching_client, R"({"jsonrpc":"2.0","id":1,"method":"login","params":{"apiKey":"watcher"}})");
    watcher.responses.clear();

    std::vector<Json> expected;
    for (const auto frame : frames_of(input)) {
        if (auto id = expected_id(frame)) expected.push_back(std::move(*id));
        handle(fuzzed_client, frame);
    }
    io.restart();
    io.run();
    check(fuzzed.responses == expected);
    check(watcher.responses.empty());

    // The key signed in, and nothing else in the frames spelled it (a method name is logged).
    if (fuzzed.signed_in_key == kSecretKey && raw.find("\\u") == std::string_view::npos &&
        raw.find(kSecretKey) == std::string_view::npos && input.find(kSecretKey) == input.rfind(kSecretKey)) {
        check(log_text.str().find(kSecretKey) == std::string::npos);
    }
    service.remove_client(fuzzed_client);
    service.remove_client(watching_client);
    return 0;
}
