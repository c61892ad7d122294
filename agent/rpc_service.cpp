#include "agent/rpc_service.hpp"

#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "common/log_text.hpp"

namespace orbitdesk::agent {

struct RpcService::Reply {
    Json result;
    std::optional<int> error_code;
    std::string error_message;
    std::string error_detail;
    // Events that go out after the response, so a client sees the answer to its request first.
    std::vector<std::function<void()>> then;
    // For a request that needs the files: the job run on the storage executor, and how the reply
    // is made from its outcome back on the serving thread.
    std::function<ChangeOutcome()> storage_job;
    std::function<Reply(const ChangeOutcome&)> reply_to;
    // Answered later by whatever took the request on (a tool call); the link reads on meanwhile.
    bool answered_later = false;

    static Reply success(Json value) {
        return Reply{std::move(value), std::nullopt, {}, {}, {}, {}, {}, false};
    }
    static Reply failure(int code, std::string message, std::string detail = {}) {
        return Reply{nullptr, code, std::move(message), std::move(detail), {}, {}, {}, false};
    }
    static Reply after_storage(std::function<ChangeOutcome()> job,
                               std::function<Reply(const ChangeOutcome&)> reply_to) {
        return Reply{nullptr, std::nullopt, {}, {}, {}, std::move(job), std::move(reply_to), false};
    }
    static Reply later() { return Reply{nullptr, std::nullopt, {}, {}, {}, {}, {}, true}; }
};

namespace {

std::string standard_message(int code) {
    switch (code) {
        case rpc_error::kParseError:
            return "Parse error";
        case rpc_error::kInvalidRequest:
            return "Invalid Request";
        case rpc_error::kMethodNotFound:
            return "Method not found";
        case rpc_error::kInvalidParams:
            return "Invalid params";
        case rpc_error::kNotSignedIn:
            return "Not signed in";
        case rpc_error::kStorageFailed:
            return "Could not save the configuration";
        case rpc_error::kFileChanged:
            return "The file changed since it was read";
        default:
            return "Internal error";
    }
}

Json error_response(const Json& id, int code, const std::string& message, const std::string& detail) {
    Json error{{"code", code}, {"message", message}};
    if (!detail.empty()) error["data"] = detail;
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(error)}};
}

Json status_result(std::string_view status, std::string_view message) {
    return Json{{"status", status}, {"message", message}};
}

}  // namespace

// Calls the client's ReadMore when the frame's handling ends, unless a storage job takes it over.
class PendingRead {
public:
    explicit PendingRead(ReadMore read_more) : read_more_(std::move(read_more)) {}
    ~PendingRead() {
        if (read_more_) read_more_();
    }
    PendingRead(const PendingRead&) = delete;
    PendingRead& operator=(const PendingRead&) = delete;
    ReadMore take() { return std::exchange(read_more_, {}); }

private:
    ReadMore read_more_;
};
std::string to_frame_text(const Json& message) {
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Stands in for a push too large to send: a log entry stays a log entry of its server.
Json too_large_note(std::string_view type, const Json& payload, std::size_t bytes) {
    const std::string message =
        "A message of " + std::to_string(bytes / 1024) + " KiB was too large to send and was left out";
    if (type == "mcp_log") {
        return Json{{"server_id", payload.value("server_id", Json(""))},
                    {"logger", "supervisor"},
                    {"type", "log"},
                    {"level", "warning"},
                    {"message", message}};
    }
    return Json{{"message", message}};
}

// Answers a panel tool call on the app's link once the gateway's call path is done with it: the
// tool's result with the time it took, or the call's error.
class RpcService::ToolCallReply : public gateway::ReplyChannel {
public:
    ToolCallReply(RpcService& service, ClientId client, std::optional<Json> request_id)
        : service_(service),
          client_(client),
          request_id_(std::move(request_id)),
          started_(std::chrono::steady_clock::now()) {}

    void notify(const Json&) override {}  // no progress was asked for
    // The panel declares no client capabilities, so no server's request is put to it.
    bool ask(const Json&) override { return false; }

    void respond(const Json& response) override {
        const auto found = service_.clients_.find(client_);
        if (!request_id_ || found == service_.clients_.end()) return;
        const auto error = response.find("error");
        if (error != response.end()) {
            found->second.send(
                to_frame_text(error_response(*request_id_, app_error_code(*error),
                                             error->value("message", std::string("Tool call failed")), {})),
                FrameKind::message);
            return;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started_);
        // The result is written out once, into the frame itself, and measured there.
        std::string text = to_frame_text(response["result"]);
        if (text.size() > kMaxAppToolResultBytes) {
            text = to_frame_text(error_response(*request_id_, servers::jsonrpc_code::kResultTooLarge,
                                                servers::kResultTooLargeMessage, {}));
        } else {
            text.insert(0, R"({"jsonrpc":"2.0","id":)" + to_frame_text(*request_id_) +
                               R"(,"result":{"status":"success","result":)");
            text += R"(,"durationMs":)" + std::to_string(elapsed.count()) + "}}";
        }
        found->second.send(std::move(text), FrameKind::message);
    }

private:
    // A server that is not running (or went away during the call) is the agent's failure to
    // carry it out; every other code is passed on as it came.
    static int app_error_code(const Json& error) {
        const int code = error.value("code", rpc_error::kInternalError);
        return code == servers::jsonrpc_code::kPeerClosed ? rpc_error::kStorageFailed : code;
    }

    RpcService& service_;
    ClientId client_;
    std::optional<Json> request_id_;
    std::chrono::steady_clock::time_point started_;
};

RpcService::RpcService(EdgeConfigStore& store, const ApiKeyRegistry& keys, McpAccessToken& access_token,
                       SecretVault& vault, ServerSecrets& secrets, std::shared_ptr<spdlog::logger> log,
                       boost::asio::any_io_executor serving, boost::asio::any_io_executor storage)
    : store_(store),
      keys_(keys),
      access_token_(access_token),
      vault_(vault),
      secrets_(secrets),
      log_(std::move(log)),
      serving_(std::move(serving)),
      storage_(std::move(storage)),
      published_(store.record()),
      ai_client_stages_(serving_) {
    published_["status"] = "OFFLINE";
}

ClientId RpcService::add_client(SendText send) {
    const ClientId id = next_client_++;
    clients_.emplace(id, Client{std::move(send), false, 0, {}});
    return id;
}

void RpcService::remove_client(ClientId client) {
    // Out of the list first, so the calls withdrawn here answer nobody.
    auto gone = clients_.extract(client);
    if (!gone) return;
    if (gateway_) gateway_->close_session(gone.mapped().tool_calls);
    ai_client_stages_.drop_link(client);
    refresh_online_status();
}

std::size_t RpcService::signed_in_count() const {
    std::size_t count = 0;
    for (const auto& [id, client] : clients_) count += client.signed_in ? 1 : 0;
    return count;
}

void RpcService::handle_message(ClientId client_id, std::string_view text, ReadMore read_more) {
    PendingRead pending_read(std::move(read_more));
    const auto found = clients_.find(client_id);
    if (found == clients_.end()) return;
    Client& client = found->second;
    const auto reply_error = [&](const Json& id, int code, const std::string& detail) {
        client.send(to_frame_text(error_response(id, code, standard_message(code), detail)),
                    FrameKind::message);
    };

    bool too_deep = false;
    const auto document = parse_json_limited(text, too_deep);
    if (!document) {
        log_->warn("Refused a frame that is not a JSON document{}", too_deep ? " (nested too deeply)" : "");
        reply_error(nullptr, rpc_error::kParseError,
                    too_deep ? "nesting deeper than " + std::to_string(kMaxJsonNesting) + " levels"
                             : "the frame is not valid JSON");
        return;
    }
    if (!document->is_object()) {
        reply_error(nullptr, rpc_error::kInvalidRequest, "a request must be a single JSON object");
        return;
    }
    const bool is_notification = !document->contains("id");
    const Json id = is_notification ? Json(nullptr) : (*document)["id"];
    if (!id.is_string() && !id.is_number() && !id.is_null()) {
        reply_error(nullptr, rpc_error::kInvalidRequest, "id must be a string, a number or null");
        return;
    }
    const auto version = document->find("jsonrpc");
    const auto method = document->find("method");
    if (version == document->end() || *version != "2.0" || method == document->end() ||
        !method->is_string()) {
        reply_error(id, rpc_error::kInvalidRequest, "expected jsonrpc \"2.0\" and a method name");
        return;
    }
    const auto params_field = document->find("params");
    const Json params = params_field == document->end() ? Json::object() : *params_field;

    const std::string& method_name = method->get_ref<const std::string&>();
    Reply reply = Reply::failure(rpc_error::kInternalError, standard_message(rpc_error::kInternalError));
    if (!params.is_object()) {
        reply = Reply::failure(rpc_error::kInvalidParams, standard_message(rpc_error::kInvalidParams),
                               "params must be an object");
    } else {
        try {
            reply = dispatch(client, client_id, is_notification ? nullptr : &id, method_name, params);
        } catch (const std::exception& failure) {
            log_->error("Request {} failed: {}", quoted_for_log(method_name), escape_for_log(failure.what()));
            reply = Reply::failure(rpc_error::kInternalError, standard_message(rpc_error::kInternalError));
        }
    }

    if (reply.storage_job) {
        run_storage_job(std::move(reply.storage_job),
                        [this, client_id, id, is_notification, reply_to = std::move(reply.reply_to),
                         read_more = pending_read.take()](const ChangeOutcome& outcome) {
                            PendingRead next(read_more);
                            finish(client_id, id, is_notification, reply_to(outcome));
                        });
        return;
    }
    finish(client_id, id, is_notification, reply);
}

void RpcService::finish(ClientId client_id, const Json& id, bool is_notification, const Reply& reply) {
    const auto found = clients_.find(client_id);
    if (!is_notification && !reply.answered_later && found != clients_.end()) {
        if (reply.error_code) {
            found->second.send(
                to_frame_text(error_response(id, *reply.error_code, reply.error_message, reply.error_detail)),
                FrameKind::message);
        } else {
            found->second.send(to_frame_text(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", reply.result}}),
                               FrameKind::message);
        }
    }
    for (const auto& step : reply.then) step();
}

void RpcService::run_storage_job(std::function<ChangeOutcome()> job,
                                 std::function<void(const ChangeOutcome&)> done) {
    // Keeps the serving loop running until the outcome is handed back.
    auto serving = boost::asio::prefer(serving_, boost::asio::execution::outstanding_work.tracked);
    boost::asio::post(storage_, [this, job = std::move(job), done = std::move(done), serving]() mutable {
        std::optional<Json> stored;
        auto outcome = ChangeOutcome::failed("the request could not be carried out");
        try {
            outcome = job();
            if (outcome) stored = store_.record();
        } catch (const std::exception& failure) {
            log_->error("Storage failed: {}", failure.what());
        }
        boost::asio::post(serving, [this, outcome = std::move(outcome), stored = std::move(stored),
                                    done = std::move(done)]() mutable {
            if (stored) {
                const Json status = published_["status"];
                published_ = std::move(*stored);
                published_["status"] = status;
            }
            // Nothing may escape into the serving loop, which every client shares.
            try {
                if (stored) secrets_.references_changed(referenced_secrets(published_));
                done(outcome);
            } catch (const std::exception& failure) {
                log_->error("Could not answer a stored request: {}", failure.what());
            }
        });
    });
}

RpcService::Reply RpcService::dispatch(Client& client, ClientId id, const Json* request_id,
                                       const std::string& method, const Json& params) {
    if (method == "ping") return Reply::success(status_result("success", "pong"));
    if (method == "login") return login(client, id, params);
    const bool about_ai_clients = method == "list_ai_clients" || method == "read_ai_client_config" ||
                                  method == "stage_ai_client_config" || method == "write_ai_client_config";
    if (method == "update_edge_config" || method == "refresh_mcp_config" || method == "logout" ||
        method == "get_mcp_access" || method == "regenerate_mcp_access" || method == "get_server_secret" ||
        about_ai_clients || method == "get_server_features" || method == "restart_server" ||
        method == "call_server_tool" || method == "cancel_server_tool_call") {
        if (!client.signed_in) {
            return Reply::failure(rpc_error::kNotSignedIn, standard_message(rpc_error::kNotSignedIn),
                                  "sign in with \"login\" first");
        }
        if (method == "update_edge_config") return update_edge_config(id, params);
        if (method == "refresh_mcp_config") return refresh_mcp_config(id, params);
        if (method == "logout") return logout(client);
        if (method == "get_server_secret") return get_server_secret(params);
        if (method == "get_mcp_access") {
            if (access_token_.loaded()) return Reply::success(mcp_access_result());
            // The token is still being read from the secret store.
            return Reply::after_storage(
                [this] {
                    vault_.wait_pending();
                    return ChangeOutcome::done();
                },
                [this](const ChangeOutcome&) { return Reply::success(mcp_access_result()); });
        }
        if (about_ai_clients) return ai_client_request(id, method, params);
        if (method == "get_server_features") return get_server_features(params);
        if (method == "restart_server") return restart_server(params);
        if (method == "call_server_tool") return call_server_tool(client, id, request_id, params);
        if (method == "cancel_server_tool_call") return cancel_server_tool_call(client, params);
        return regenerate_mcp_access();
    }
    log_->warn("Unknown method {}", quoted_for_log(method));
    return Reply::failure(rpc_error::kMethodNotFound, standard_message(rpc_error::kMethodNotFound),
                          "no method \"" + method + "\"");
}

RpcService::Reply RpcService::login(Client& client, ClientId id, const Json& params) {
    const auto api_key = params.find("apiKey");
    const auto api_url = params.find("apiUrl");
    if (api_key == params.end() || !api_key->is_string()) {
        return Reply::failure(rpc_error::kInvalidParams, standard_message(rpc_error::kInvalidParams),
                              "apiKey must be a string");
    }
    if (api_url != params.end() && !api_url->is_string()) {
        return Reply::failure(rpc_error::kInvalidParams, standard_message(rpc_error::kInvalidParams),
                              "apiUrl must be a string");
    }
    const std::string key = api_key->get<std::string>();
    const std::string url = api_url == params.end() ? std::string() : api_url->get<std::string>();
    const SignInVerdict verdict = keys_.judge(key);

    if (!verdict.accepted) {
        log_->warn("Sign-in refused for key {} (API host {}): {}", escape_for_log(mask_api_key(key)),
                   quoted_for_log(url), verdict.message);
        client.signed_in = false;
        Reply reply = Reply::success(status_result("error", verdict.message));
        reply.then.emplace_back([this, id, message = verdict.message] {
            send_event(id, "auth_error", Json{{"message", message}});
            refresh_online_status();
        });
        return reply;
    }

    log_->info("Signed in key {} as {} (API host {})", escape_for_log(mask_api_key(key)),
               quoted_for_log(verdict.account_name), quoted_for_log(url));
    client.signed_in = true;
    Reply reply = Reply::success(status_result("success", "Signed in as " + verdict.account_name));
    reply.then.emplace_back([this, id, key, name = verdict.account_name] {
        // The interface builds its user record from this payload, key included.
        send_event(id, "auth_success", Json{{"apiKey", key}, {"name", name}});
        if (set_online(true)) {
            push_config_to_signed_in();
        } else {
            push_config_to(id);
        }
        // What the servers wrote before this window connected is often why they failed.
        replay_logs_to(id);
    });
    return reply;
}

RpcService::Reply RpcService::logout(Client& client) {
    client.signed_in = false;
    log_->info("A link signed out");
    Reply reply = Reply::success(status_result("success", "Signed out"));
    // With the last link signed out the agent is offline and the MCP endpoint refuses every call.
    reply.then.emplace_back([this] { refresh_online_status(); });
    return reply;
}

Json RpcService::mcp_access_result() const {
    // The token in force when answered: after two quick regenerations, both answers name the last.
    return Json{{"status", "success"},
                {"url", "http://127.0.0.1:" + std::to_string(mcp_port_) + "/mcp"},
                {"token", access_token_.value()}};
}

RpcService::Reply RpcService::regenerate_mcp_access() {
    auto token = access_token_.regenerate();
    if (!token) {
        log_->error("Could not make a new MCP access token: {}", token.error());
        return Reply::failure(rpc_error::kInternalError, standard_message(rpc_error::kInternalError),
                              token.error());
    }
    // The old token is refused from here on, and its sessions end; the file follows on the
    // storage thread.
    log_->info("Made a new MCP access token ({})", mask_api_key(token.value()));
    if (access_withdrawn_) access_withdrawn_();
    return Reply::after_storage(
        [this, value = std::move(token).value()] {
            const auto saved = vault_.store_access_token(value);
            return saved ? ChangeOutcome::done() : ChangeOutcome::failed(saved.error());
        },
        [this](const ChangeOutcome& saved) {
            if (!saved) {
                log_->error("Could not store the new MCP access token: {}", escape_for_log(saved.error()));
                return Reply::failure(rpc_error::kStorageFailed, "Could not save the MCP access token",
                                      saved.error() + "; the new token holds until the agent stops");
            }
            return Reply::success(mcp_access_result());
        });
}

RpcService::Reply RpcService::update_edge_config(ClientId id, const Json& params) {
    if (auto valid = validate_config_update(params); !valid) {
        return Reply::failure(rpc_error::kInvalidParams, standard_message(rpc_error::kInvalidParams),
                              valid.error());
    }
    std::string fields;
    for (const auto& [key, value] : params.items()) fields += (fields.empty() ? "" : ", ") + key;
    // Secret values go to the secret store first; the files only ever get their references.
    Json update = params;
    auto values = take_out_secrets(update, published_.value("installedMCPs", Json::object()));
    std::set<SecretKey> unknown;
    for (const auto& key : referenced_secrets(update)) {
        if (!secrets_.knows(key)) unknown.insert(key);
    }
    auto found = std::make_shared<SecretValues>();
    return Reply::after_storage(
        [this, update = std::move(update), values = std::move(values), unknown = std::move(unknown), found] {
            if (!values.empty() || !unknown.empty()) {
                auto stored = vault_.store(values, unknown);
                if (!stored) return ChangeOutcome::failed("could not store a secret: " + stored.error());
                *found = std::move(stored).value();
            }
            return store_.apply_update(update);
        },
        [this, id, fields, found](const ChangeOutcome& applied) {
            // Known before the servers that need them start.
            secrets_.remember(*found);
            return updated(id, fields, applied);
        });
}

RpcService::Reply RpcService::updated(ClientId id, const std::string& fields, const ChangeOutcome& applied) {
    if (!applied) {
        const bool refused = applied.kind() == ChangeOutcome::Kind::kRefused;
        log_->error("Could not save the configuration update ({}): {}", escape_for_log(fields),
                    escape_for_log(applied.error()));
        const int code = refused ? rpc_error::kInvalidParams : rpc_error::kStorageFailed;
        Reply reply = Reply::failure(code, standard_message(code), applied.error());
        // The client already shows its edit; the record in force puts it right.
        reply.then.emplace_back([this, id] { push_config_to(id); });
        return reply;
    }
    log_->info("Edge configuration updated ({})", fields.empty() ? "no fields" : escape_for_log(fields));
    Reply reply = Reply::success(status_result("success", "Edge configuration updated"));
    reply.then.emplace_back([this] {
        push_config_to_signed_in();
        if (servers_.configuration_changed) servers_.configuration_changed(false);
    });
    return reply;
}

RpcService::Reply RpcService::refresh_mcp_config(ClientId, const Json& params) {
    std::optional<std::filesystem::path> config_path;
    if (const auto given = params.find("configPath"); given != params.end() && !given->is_null()) {
        if (!given->is_string() || !std::filesystem::path(given->get<std::string>()).is_absolute()) {
            return Reply::failure(rpc_error::kInvalidParams, standard_message(rpc_error::kInvalidParams),
                                  "configPath must be an absolute path");
        }
        config_path = given->get<std::string>();
    }
    // The document's clear secrets go to the secret store before it is taken; the secrets it refers
    // to are read for its servers.
    auto found = std::make_shared<SecretValues>();
    return Reply::after_storage(
        [this, config_path, found] {
            auto read = store_.read_mcp_document(config_path);
            if (!read) return ChangeOutcome::failed(read.error());
            Json document = std::move(read).value();
            auto values =
                take_out_document_secrets(document, store_.record().value("installedMCPs", Json::object()));
            auto referenced = referenced_secrets(Json{{"mcp_json", document}});
            if (!values.empty() || !referenced.empty()) {
                auto stored = vault_.store(values, referenced);
                if (!stored) return ChangeOutcome::failed("could not store a secret: " + stored.error());
                *found = std::move(stored).value();
            }
            return store_.adopt_mcp_document(std::move(document), config_path);
        },
        [this, config_path, found](const ChangeOutcome& reloaded) {
            secrets_.remember(*found);
            return refreshed(config_path, reloaded);
        });
}

RpcService::Reply RpcService::refreshed(const std::optional<std::filesystem::path>& config_path,
                                        const ChangeOutcome& reloaded) {
    if (!reloaded) {
        log_->error("Could not reload the MCP configuration: {}", escape_for_log(reloaded.error()));
        return Reply::failure(rpc_error::kStorageFailed, "Could not reload the MCP configuration",
                              reloaded.error());
    }
    const std::string source = config_path.value_or(store_.mcp_config_path()).string();
    log_->info("Reloaded the MCP configuration from {}", quoted_for_log(source));
    Json result = status_result("success", "MCP configuration reloaded from " + source);
    // Where the configuration is kept from now on, also for a document read from elsewhere.
    result["mcp_config_path"] = store_.mcp_config_path().string();
    Reply reply = Reply::success(std::move(result));
    reply.then.emplace_back([this] {
        push_config_to_signed_in();
        // A refresh also gives servers that failed or were given up another try.
        if (servers_.configuration_changed) servers_.configuration_changed(true);
    });
    return reply;
}

namespace {

// The reference a server's variable or header holds, if it holds one.
std::optional<SecretKey> reference_of(const Json& record, const std::string& server_id,
                                      const std::string& name) {
    const auto look_in = [&](const Json& entry) -> std::optional<SecretKey> {
        if (!entry.is_object()) return std::nullopt;
        for (const char* field : {"env", "headers"}) {
            const auto values = entry.find(field);
            if (values == entry.end() || !values->is_object()) continue;
            const auto value = values->find(name);
            if (value != values->end() && value->is_string()) {
                if (auto key = parse_secret_reference(value->get_ref<const std::string&>())) return key;
            }
        }
        return std::nullopt;
    };
    const Json launch =
        record.value("mcp_json", Json::object()).value("mcpServers", Json::object()).value(server_id, Json());
    if (auto key = look_in(launch)) return key;
    return look_in(record.value("installedMCPs", Json::object()).value(server_id, Json()));
}

}  // namespace

RpcService::Reply RpcService::get_server_secret(const Json& params) {
    const auto server_id = params.find("serverId");
    const auto name = params.find("name");
    if (server_id == params.end() || !server_id->is_string() || name == params.end() || !name->is_string()) {
        return Reply::failure(rpc_error::kInvalidParams, standard_message(rpc_error::kInvalidParams),
                              "serverId and name must be strings");
    }
    auto key = reference_of(published_, server_id->get<std::string>(), name->get<std::string>());
    if (!key) {
        return Reply::failure(rpc_error::kInvalidParams, standard_message(rpc_error::kInvalidParams),
                              "that server has no stored secret of that name");
    }
    auto found = std::make_shared<std::string>();
    return Reply::after_storage(
        [this, key = *key, found] {
            auto looked_up = vault_.lookup(key);
            if (!looked_up) return ChangeOutcome::failed(looked_up.error());
            if (!looked_up.value()) return ChangeOutcome::failed("it is not in the secret store");
            *found = std::move(*looked_up.value());
            return ChangeOutcome::done();
        },
        [this, key = *key, found](const ChangeOutcome& outcome) {
            const std::string name = quoted_for_log(key.server + "/" + key.name);
            if (!outcome) {
                log_->warn("Could not read secret {}: {}", name, escape_for_log(outcome.error()));
                return Reply::failure(rpc_error::kStorageFailed, "Could not read the secret",
                                      outcome.error());
            }
            // The value goes to the client that asked and nowhere else: the log names the secret only.
            log_->info("Sent the value of secret {} to a signed-in link", name);
            return Reply::success(Json{{"status", "success"}, {"secret", std::move(*found)}});
        });
}

void RpcService::secrets_opened(std::vector<SecretKey> moved, std::function<void()> done) {
    secrets_.references_changed(referenced_secrets(published_));
    if (moved.empty()) {
        done();
        return;
    }
    run_storage_job(
        [this] {
            const auto saved = store_.save_files();
            return saved ? ChangeOutcome::done() : ChangeOutcome::failed(saved.error());
        },
        [this, moved = std::move(moved), done = std::move(done)](const ChangeOutcome& saved) {
            std::string names;
            for (const auto& key : moved)
                names += (names.empty() ? "" : ", ") + escape_for_log(key.server + "/" + key.name);
            if (saved) {
                log_->info("Moved secrets out of {} and {} into the secret store: {}", kEdgeConfigFileName,
                           kMcpConfigFileName, names);
            } else {
                log_->error("Stored secrets {} but could not rewrite the files that held them: {}", names,
                            escape_for_log(saved.error()));
            }
            done();
        });
}

RpcService::Reply RpcService::ai_client_request(ClientId id, const std::string& method, const Json& params) {
    const auto text_param = [&params](const char* name) -> std::optional<std::string> {
        const auto found = params.find(name);
        if (found == params.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    const auto invalid = [](std::string detail) {
        return Reply::failure(rpc_error::kInvalidParams, standard_message(rpc_error::kInvalidParams),
                              std::move(detail));
    };
    const auto client_id = text_param("clientId");
    auto text = text_param("text");
    const auto version = text_param("version");
    const auto stage_id = text_param("stageId");
    if (params.contains("stageId") && !stage_id) return invalid("stageId must be a string");
    if (method == "stage_ai_client_config") {
        if (!text) return invalid("text must be a string");
        auto staged = ai_client_stages_.append(id, stage_id.value_or(""), *text);
        if (!staged) return invalid(staged.error());
        return Reply::success(
            Json{{"status", "success"}, {"stageId", staged.value().id}, {"size", staged.value().size}});
    }
    if (method != "list_ai_clients" && !client_id) return invalid("clientId must be a string");
    auto part = AiClientPart::kFile;
    std::size_t offset = 0;
    if (method == "read_ai_client_config") {
        const auto part_name = text_param("part").value_or("file");
        if (part_name != "file" && part_name != "backup")
            return invalid("part must be \"file\" or \"backup\"");
        part = part_name == "file" ? AiClientPart::kFile : AiClientPart::kBackup;
        const auto found = params.find("offset");
        if (found != params.end()) {
            if (!found->is_number_unsigned()) return invalid("offset must be a byte offset");
            offset = found->get<std::size_t>();
        }
        if (params.contains("version") && !version) return invalid("version must be a string");
    }
    if (method == "write_ai_client_config") {
        if (!text || !version) return invalid("text and version must be strings");
        if (text->size() > kMaxAiClientPieceBytes) {
            return invalid("text holds at most 256 KiB: stage larger texts in pieces");
        }
        if (stage_id) {
            // The staged pieces come first; the write's own text is the last piece.
            auto staged = ai_client_stages_.take(id, *stage_id);
            if (!staged) return invalid("no stage \"" + *stage_id + "\" (it timed out or was used)");
            *text = std::move(*staged) + *text;
        }
    }
    // The reply to a read or a write of a client's file.
    const auto reply_to = [](const AiClientOutcome& outcome, bool is_write) {
        using Kind = AiClientOutcome::Kind;
        switch (outcome.kind) {
            case Kind::kDone:
                return Reply::success(is_write ? Json{{"status", "success"}, {"version", outcome.detail}}
                                               : outcome.piece);
            case Kind::kConflict:
                return Reply::failure(rpc_error::kFileChanged, standard_message(rpc_error::kFileChanged),
                                      outcome.detail);
            case Kind::kRefused:
                return Reply::failure(rpc_error::kInvalidParams, standard_message(rpc_error::kInvalidParams),
                                      outcome.detail);
            case Kind::kFailed:
                break;
        }
        return Reply::failure(rpc_error::kStorageFailed,
                              is_write ? "Could not write the file" : "Could not read the file",
                              outcome.detail);
    };
    // The job runs on the storage thread and leaves its answer here for the reply.
    auto answer = std::make_shared<Reply>(Reply::failure(rpc_error::kStorageFailed, "No AI client files"));
    auto job = [this, answer, reply_to, method, client_id, text = std::move(text), version, part, offset] {
        AiClientFiles* files = ai_client_files_;
        if (files == nullptr) return ChangeOutcome::failed("this agent keeps no AI client files");
        if (method == "list_ai_clients") {
            *answer = Reply::success(Json{{"status", "success"}, {"clients", files->list()}});
        } else if (method == "read_ai_client_config") {
            *answer = reply_to(files->read(*client_id, part, offset, version), false);
        } else {
            *answer = reply_to(files->write(*client_id, *text, *version), true);
        }
        return ChangeOutcome::done();
    };
    return Reply::after_storage(std::move(job), [this, answer, method](const ChangeOutcome& outcome) {
        if (!outcome) {
            return Reply::failure(rpc_error::kStorageFailed, standard_message(rpc_error::kStorageFailed),
                                  outcome.error());
        }
        if (answer->error_code) {
            log_->warn("Request {} failed: {}", quoted_for_log(method), escape_for_log(answer->error_detail));
        }
        return *answer;
    });
}

namespace {

// The string param `name`, or nothing when it is missing or not a string.
const std::string* string_param(const Json& params, const char* name) {
    const auto found = params.find(name);
    return found != params.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

RpcService::Reply RpcService::get_server_features(const Json& params) const {
    const std::string* server_id = string_param(params, "serverId");
    if (!server_id) {
        return Reply::failure(rpc_error::kInvalidParams, standard_message(rpc_error::kInvalidParams),
                              "serverId must be a string");
    }
    auto features = servers_.features ? servers_.features(*server_id) : std::nullopt;
    if (!features) {
        return Reply::failure(rpc_error::kInvalidParams, standard_message(rpc_error::kInvalidParams),
                              "no server \"" + *server_id + "\"");
    }
    Json result{{"status", "success"}, {"serverId", *server_id}};
    for (auto& [key, value] : features->items()) result[key] = std::move(value);
    return Reply::success(std::move(result));
}

RpcService::Reply RpcService::restart_server(const Json& params) {
    const std::string* server_id = string_param(params, "serverId");
    if (!server_id) {
        return Reply::failure(rpc_error::kInvalidParams, standard_message(rpc_error::kInvalidParams),
                              "serverId must be a string");
    }
    const auto outcome = servers_.restart ? servers_.restart(*server_id) : servers::RestartOutcome::kUnknown;
    switch (outcome) {
        case servers::RestartOutcome::kRestarting:
            log_->info("Restarting MCP server {} on request", quoted_for_log(*server_id));
            return Reply::success(status_result("success", "Restarting " + *server_id));
        case servers::RestartOutcome::kBuiltin:
            return Reply::failure(rpc_error::kInvalidParams, standard_message(rpc_error::kInvalidParams),
                                  "the built-in server " + *server_id + " does not run as a process");
        case servers::RestartOutcome::kStopped:
            return Reply::failure(rpc_error::kInvalidParams, standard_message(rpc_error::kInvalidParams),
                                  *server_id + " is stopped");
        case servers::RestartOutcome::kUnknown:
            break;
    }
    return Reply::failure(rpc_error::kInvalidParams, standard_message(rpc_error::kInvalidParams),
                          "no server \"" + *server_id + "\"");
}

RpcService::Reply RpcService::call_server_tool(Client& client, ClientId id, const Json* request_id,
                                               const Json& params) {
    const std::string* server_id = string_param(params, "serverId");
    const std::string* tool = string_param(params, "tool");
    const std::string* call_id = string_param(params, "callId");
    const auto arguments = params.find("arguments");
    if (!server_id || !tool || !call_id ||
        (arguments != params.end() && !arguments->is_object() && !arguments->is_null())) {
        return Reply::failure(rpc_error::kInvalidParams, standard_message(rpc_error::kInvalidParams),
                              "serverId, tool and callId must be strings and arguments an object");
    }
    if (!gateway_)
        return Reply::failure(rpc_error::kInternalError, standard_message(rpc_error::kInternalError));
    const auto features = servers_.features ? servers_.features(*server_id) : std::nullopt;
    if (!features) {
        return Reply::failure(rpc_error::kInvalidParams, standard_message(rpc_error::kInvalidParams),
                              "no server \"" + *server_id + "\"");
    }
    if (const std::string status = (*features)["serverStatus"]; status != "RUNNING") {
        return Reply::failure(rpc_error::kStorageFailed,
                              "Server " + *server_id + " is not running (" + status + ")");
    }
    if (client.tool_calls.calls.size() >= kMaxAppToolCalls) {
        return Reply::failure(rpc_error::kStorageFailed, "Too many tool calls in flight",
                              "at most " + std::to_string(kMaxAppToolCalls) + " at a time");
    }
    auto reply = std::make_shared<ToolCallReply>(
        *this, id, request_id ? std::optional<Json>(*request_id) : std::nullopt);
    gateway_->call_server_tool(
        client.tool_calls, Json(*call_id), *server_id, *tool,
        arguments == params.end() || arguments->is_null() ? Json::object() : *arguments, reply);
    return Reply::later();
}

RpcService::Reply RpcService::cancel_server_tool_call(Client& client, const Json& params) {
    const std::string* call_id = string_param(params, "callId");
    if (!call_id) {
        return Reply::failure(rpc_error::kInvalidParams, standard_message(rpc_error::kInvalidParams),
                              "callId must be a string");
    }
    // A call that has just ended is not an error: the page may have pressed Cancel meanwhile.
    if (gateway_) gateway_->cancel_call(client.tool_calls, Json(*call_id), "Request cancelled");
    return Reply::success(Json{{"status", "success"}});
}

void RpcService::send_event(ClientId client, std::string_view type, const Json& payload) {
    const auto found = clients_.find(client);
    if (found == clients_.end()) return;
    const auto frame = [type](const Json& body) {
        return to_frame_text(
            Json{{"jsonrpc", "2.0"}, {"method", "_event"}, {"params", {{"type", type}, {"payload", body}}}});
    };
    std::string text = frame(payload);
    if (text.size() > kMaxPushBytes) {
        log_->warn("A {} push of {} bytes is too large to send; a note goes instead", type, text.size());
        text = frame(too_large_note(type, payload, text.size()));
    }
    found->second.send(std::move(text),
                       type == "edge:config_update" ? FrameKind::config_snapshot : FrameKind::message);
}

void RpcService::broadcast_event(std::string_view type, const Json& payload) {
    for (const auto& [id, client] : clients_) {
        if (client.signed_in) send_event(id, type, payload);
    }
}

void RpcService::publish_log(const servers::LogEntry& entry) {
    for (auto& [id, client] : clients_) {
        if (client.signed_in) send_log(id, client, entry);
    }
}

void RpcService::replay_logs_to(ClientId client_id) {
    const auto found = clients_.find(client_id);
    if (found == clients_.end() || !servers_.log_entries_after) return;
    for (const auto& entry : servers_.log_entries_after(found->second.last_log_seq)) {
        send_log(client_id, found->second, entry);
    }
}

void RpcService::send_log(ClientId id, Client& client, const servers::LogEntry& entry) {
    if (entry.seq <= client.last_log_seq) return;
    client.last_log_seq = entry.seq;
    send_event(id, "mcp_log", entry.payload);
}

Json RpcService::outgoing_record() const {
    Json record = published_;
    if (servers_.decorate_record) servers_.decorate_record(record);
    // Where the secrets are kept, so the interface can say when it is only a file.
    if (const auto in_file = vault_.in_file()) record["secretStorage"] = *in_file ? "file" : "keyring";
    return record;
}

void RpcService::push_config_to(ClientId client) {
    send_event(client, "edge:config_update", outgoing_record());
}

void RpcService::push_config_to_signed_in() {
    if (signed_in_count() == 0) return;
    const Json record = outgoing_record();
    for (const auto& [id, client] : clients_) {
        if (client.signed_in) send_event(id, "edge:config_update", record);
    }
}

void RpcService::refresh_online_status() {
    if (set_online(signed_in_count() > 0)) push_config_to_signed_in();
    if (signed_in_count() == 0 && access_withdrawn_) access_withdrawn_();
}

bool RpcService::set_online(bool online) {
    const char* status = online ? "ONLINE" : "OFFLINE";
    if (published_["status"] == status) return false;
    published_["status"] = status;
    return true;
}

}  // namespace orbitdesk::agent
