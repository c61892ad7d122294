/*
 * FakeBackend records each tool call and each forwarded request as a shared entry that a test
 * later answers through the stored done handler. The canceller it returns only marks that entry
 * withdrawn. Listeners the gateway registers are kept in public members, so a test can itself fire
 * tool or feature changes, server notifications or client requests. crash removes a server and
 * fails its open calls. RecordingReply keeps everything the gateway sends, and the two helpers
 * build the JSON that tests feed in.
 */
#pragma once
// A tool backend held in memory and a reply channel that records, for tests of the gateway's
// MCP server without real servers.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "agent/gateway/mcp_server.hpp"

namespace orbitdesk::gateway::test {

// Servers held in memory: calls wait until the test answers, fails or crashes them.
class FakeBackend : public ToolBackend {
public:
    // One recorded tool call; done stays set until someone answers it, and withdrawn only says the
    // gateway cancelled it.
    struct Call {
        ToolCall call;
        ProgressHandler on_progress;
        DoneHandler done;
        bool withdrawn = false;
    };

    struct Forwarded {
        ServerRequest request;
        ProgressHandler on_progress;
        DoneHandler done;
        bool withdrawn = false;
    };

    std::vector<ServerTools> servers;
    std::map<std::string, ServerFacts> facts;
    // Entries are shared with the canceller lambdas, so a canceller stays valid whatever happens
    // to the vector.
    std::vector<std::shared_ptr<Call>> calls;
    std::vector<std::shared_ptr<Forwarded>> forwarded;
    // Listeners are empty until the gateway registers them; a test calls them to simulate the
    // backend's events.
    std::function<void()> changed;
    std::function<void()> features_changed;
    std::function<void(const std::string&, const Json&)> heard;
    std::function<void(ClientRequest, DoneHandler)> ask;

    [[nodiscard]] std::vector<ServerTools> running_tools() const override { return servers; }
    CancelCall call_tool(ToolCall call, ProgressHandler on_progress, DoneHandler done) override {
        auto entry = std::make_shared<Call>(Call{std::move(call), std::move(on_progress), std::move(done)});
        calls.push_back(entry);
        // Cancelling leaves done in place; a test that answers directly must check withdrawn
        // itself, as crash does.
        return [entry] { entry->withdrawn = true; };
    }
    void on_tools_changed(std::function<void()> listener) override { changed = std::move(listener); }
    void on_features_changed(std::function<void()> listener) override {
        features_changed = std::move(listener);
    }
    [[nodiscard]] std::optional<ServerFacts> server_facts(const std::string& server_id) const override {
        const auto found = facts.find(server_id);
        // An unknown server id gives nullopt rather than empty facts.
        if (found == facts.end()) return std::nullopt;
        return found->second;
    }
    CancelCall forward(ServerRequest request, ProgressHandler on_progress, DoneHandler done) override {
        auto entry = std::make_shared<Forwarded>(
            Forwarded{std::move(request), std::move(on_progress), std::move(done)});
        forwarded.push_back(entry);
        return [entry] { entry->withdrawn = true; };
    }
    void on_server_notification(std::function<void(const std::string&, const Json&)> listener) override {
        heard = std::move(listener);
    }
    void on_client_request(std::function<void(ClientRequest, DoneHandler)> listener) override {
        ask = std::move(listener);
    }

    // A crash: every call still open fails, as the supervisor reports a server that exited.
    void crash(const std::string& server_id) {
        // The server leaves the tool list before its calls fail, so the changed listener sees the
        // list without it.
        std::erase_if(servers, [&](const ServerTools& s) { return s.server_id == server_id; });
        for (auto& call : calls) {
            if (call->call.server_id == server_id && !call->withdrawn && call->done) {
                // std::exchange clears done before invoking it, so each call is answered at most
                // once, even across repeated crashes.
                std::exchange(call->done,
                              nullptr)(ToolOutcome::failure(-32000, "Server " + server_id + " exited"));
            }
        }
        // The tools-changed listener fires only once it has been registered.
        if (changed) changed();
    }
};

class RecordingReply : public ReplyChannel {
public:
    std::vector<Json> notifications;
    std::vector<Json> asked;
    std::vector<Json> responses;
    bool reachable = true;
    void notify(const Json& notification) override { notifications.push_back(notification); }
    // When unreachable, the request is neither recorded nor delivered, and false tells the caller.
    bool ask(const Json& request) override {
        if (reachable) asked.push_back(request);
        return reachable;
    }
    void respond(const Json& response) override { responses.push_back(response); }
};

// A minimal tool definition whose input schema is a bare object.
inline Json tool(const std::string& name) {
    return Json{{"name", name}, {"description", name + " tool"}, {"inputSchema", {{"type", "object"}}}};
}

// A JSON-RPC 2.0 request with an integer id; params default to an empty object.
inline Json request(int id, const std::string& method, Json params = Json::object()) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

}  // namespace orbitdesk::gateway::test
