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
    // For a request answered later (it waits for the files or the secret store): starts the work,
    // which hands the reply, once, to the function it is given, on the serving thread.
    std::function<void(std::function<void(Reply)>)> later;

    static Reply success(Json value) { return Reply{std::move(value), std::nullopt, {}, {}, {}, {}}; }
    static Reply failure(int code, std::string message, std::string detail = {}) {
        return Reply{nullptr, code, std::move(message), std::move(detail), {}, {}};
    }
    static Reply answered_later(std::function<void(std::function<void(Reply)>)> start) {
        return Reply{nullptr, std::nullopt, {}, {}, {}, std::move(start)};
    }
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
      published_(store.record()) {
    published_["status"] = "OFFLINE";
}

ClientId RpcService::add_client(SendText send) {
    const ClientId id = next_client_++;
    clients_.emplace(id, Client{std::move(send), false, 0});
    return id;
}

void RpcService::remove_client(ClientId client) {
    if (clients_.erase(client) == 0) return;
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
            reply = dispatch(client, client_id, method_name, params);
        } catch (const std::exception& failure) {
            log_->error("Request {} failed: {}", quoted_for_log(method_name), escape_for_log(failure.what()));
            reply = Reply::failure(rpc_error::kInternalError, standard_message(rpc_error::kInternalError));
        }
    }

    if (reply.later) {
        reply.later([this, client_id, id, is_notification, read_more = pending_read.take()](Reply answer) {
            PendingRead next(read_more);
            finish(client_id, id, is_notification, answer);
        });
        return;
    }
    finish(client_id, id, is_notification, reply);
}

void RpcService::finish(ClientId client_id, const Json& id, bool is_notification, const Reply& reply) {
    const auto found = clients_.find(client_id);
    if (!is_notification && found != clients_.end()) {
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

RpcService::Reply RpcService::dispatch(Client& client, ClientId id, const std::string& method,
                                       const Json& params) {
    if (method == "ping") return Reply::success(status_result("success", "pong"));
    if (method == "login") return login(client, id, params);
    if (method == "update_edge_config" || method == "refresh_mcp_config" || method == "logout" ||
        method == "get_mcp_access" || method == "regenerate_mcp_access" || method == "get_server_secret") {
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
            return Reply::answered_later([this](std::function<void(Reply)> deliver) {
                vault_.after_pending([this, deliver] { deliver(Reply::success(mcp_access_result())); });
            });
        }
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
    return Reply::answered_later([this,
                                  value = std::move(token).value()](std::function<void(Reply)> deliver) {
        vault_.store_access_token(value, [this, deliver](const Status& saved) {
            if (!saved) {
                log_->error("Could not store the new MCP access token: {}", escape_for_log(saved.error()));
                deliver(Reply::failure(rpc_error::kStorageFailed, "Could not save the MCP access token",
                                       saved.error() + "; the new token holds until the agent stops"));
                return;
            }
            deliver(Reply::success(mcp_access_result()));
        });
    });
}

RpcService::Reply RpcService::after_storage(std::function<ChangeOutcome()> job,
                                            std::function<Reply(const ChangeOutcome&)> reply_to) {
    return Reply::answered_later([this, job = std::move(job), reply_to = std::move(reply_to)](
                                     std::function<void(Reply)> deliver) mutable {
        run_storage_job(std::move(job), [reply_to = std::move(reply_to), deliver](
                                            const ChangeOutcome& outcome) { deliver(reply_to(outcome)); });
    });
}

void RpcService::store_secrets_then(std::vector<ClearSecret> values, const std::set<SecretKey>& referenced,
                                    std::function<void(Reply)> deliver, std::function<void()> then) {
    std::set<SecretKey> unknown;
    for (const auto& key : referenced) {
        if (!secrets_.knows(key)) unknown.insert(key);
    }
    if (values.empty() && unknown.empty()) {
        then();
        return;
    }
    vault_.store(
        std::move(values), std::move(unknown),
        [this, deliver = std::move(deliver), then = std::move(then)](Result<SecretValues> stored) {
            if (!stored) {
                log_->error("Could not store the secrets of a change: {}", escape_for_log(stored.error()));
                deliver(
                    Reply::failure(rpc_error::kStorageFailed, "Could not store a secret", stored.error()));
                return;
            }
            secrets_.remember(stored.value());
            then();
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
    const auto referenced = referenced_secrets(update);
    return Reply::answered_later([this, id, fields, update = std::move(update), values = std::move(values),
                                  referenced](std::function<void(Reply)> deliver) mutable {
        auto save = [this, id, fields, update = std::move(update), deliver] {
            run_storage_job([this, update] { return store_.apply_update(update); },
                            [this, id, fields, deliver](const ChangeOutcome& applied) {
                                deliver(updated(id, fields, applied));
                            });
        };
        store_secrets_then(
            std::move(values), referenced,
            [this, id, deliver](Reply failed) {
                // The client already shows its edit; the record in force puts it right.
                failed.then.emplace_back([this, id] { push_config_to(id); });
                deliver(std::move(failed));
            },
            std::move(save));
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
    // Read on the storage thread; its secrets go to the secret store; then it is taken.
    struct Read {
        Json document;
        std::vector<ClearSecret> values;
    };
    auto read = std::make_shared<Read>();
    return Reply::answered_later([this, config_path, read](std::function<void(Reply)> deliver) {
        run_storage_job(
            [this, config_path, read] {
                auto document = store_.read_mcp_document(config_path);
                if (!document) return ChangeOutcome::failed(document.error());
                read->document = std::move(document).value();
                read->values = take_out_document_secrets(
                    read->document, store_.record().value("installedMCPs", Json::object()));
                return ChangeOutcome::done();
            },
            [this, config_path, read, deliver](const ChangeOutcome& outcome) {
                if (!outcome) {
                    deliver(refreshed(config_path, outcome));
                    return;
                }
                const auto referenced = referenced_secrets(Json{{"mcp_json", read->document}});
                store_secrets_then(
                    std::move(read->values), referenced, deliver, [this, config_path, read, deliver] {
                        run_storage_job(
                            [this, config_path, read] {
                                return store_.adopt_mcp_document(std::move(read->document), config_path);
                            },
                            [this, config_path, deliver](const ChangeOutcome& reloaded) {
                                deliver(refreshed(config_path, reloaded));
                            });
                    });
            });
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
    return Reply::answered_later([this, key = *key](std::function<void(Reply)> deliver) {
        vault_.lookup(key, [this, key, deliver](Result<std::optional<std::string>> found) {
            if (!found || !found.value()) {
                const std::string why = found ? "it is not in the secret store" : found.error();
                log_->warn("Could not read secret {}: {}", quoted_for_log(key.server + "/" + key.name),
                           escape_for_log(why));
                deliver(Reply::failure(rpc_error::kStorageFailed, "Could not read the secret", why));
                return;
            }
            // The value goes to the client that asked and nowhere else: the log names the secret only.
            log_->info("Sent the value of secret {} to a signed-in link",
                       quoted_for_log(key.server + "/" + key.name));
            deliver(Reply::success(Json{{"status", "success"}, {"secret", *found.value()}}));
        });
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
