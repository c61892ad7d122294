#include "agent/edge_agent.hpp"

#include <boost/asio/post.hpp>
#include <csignal>

#include "common/log_text.hpp"

namespace orbitdesk::agent {

namespace {

Result<ApiKeyRegistry> load_keys(const AgentOptions& options, spdlog::logger& log) {
    if (!options.keys_file) {
        log.info("No keys file: accepting any non-empty API key as \"{}\"", kLocalAccountName);
        return Result<ApiKeyRegistry>::success(ApiKeyRegistry::accept_any_key());
    }
    auto keys = ApiKeyRegistry::from_keys_file(*options.keys_file);
    if (keys) log.info("Accepting only the API keys listed in {}", options.keys_file->string());
    return keys;
}

UpgradePolicy upgrade_policy(const AgentOptions& options, spdlog::logger& log) {
    if (options.launch_token) {
        if (!options.allowed_origins.empty()) {
            log.warn("Started with a launch token: --allow-origin is ignored, only the app may connect");
        }
        return UpgradePolicy::with_launch_token(*options.launch_token);
    }
    std::string origins;
    for (const auto& origin : options.allowed_origins) {
        origins += (origins.empty() ? "" : ", ") + quoted_for_log(origin);
    }
    log.warn(
        "No launch token ({}): this agent is unprotected; WebSocket connections are accepted only from {}",
        kLaunchTokenEnv, origins.empty() ? "the origins given with --allow-origin (none)" : origins);
    return UpgradePolicy::with_allowed_origins(options.allowed_origins);
}

// Shell commands' groups go to the same watchdog as the servers', so a SIGKILL of the agent ends
// them too.
gateway::ProcessGroupHooks shell_group_hooks(servers::GroupRegistry* groups) {
    if (groups == nullptr) return {};
    return gateway::ProcessGroupHooks{[groups](pid_t group) { groups->add(group); },
                                      [groups](pid_t group) { groups->remove(group); }};
}

}  // namespace

Result<std::unique_ptr<EdgeAgent>> EdgeAgent::create(const AgentOptions& options,
                                                     std::shared_ptr<spdlog::logger> log) {
    using R = Result<std::unique_ptr<EdgeAgent>>;
    auto keys = load_keys(options, *log);
    if (!keys) return R::failure(keys.error());
    auto store = EdgeConfigStore::open(options.data_dir, log);
    if (!store) return R::failure(store.error());
    // Nothing that goes out, nor any file written from now on, holds a secret in clear.
    auto clear = store.value()->take_out_clear_secrets();
    std::unique_ptr<EdgeAgent> agent(new EdgeAgent(log, std::move(keys).value(), std::move(store).value(),
                                                   options, upgrade_policy(options, *log)));
    if (options.stop_on_signals) agent->stop_on_signals();
    auto port = agent->server_.listen(options.port);
    if (!port) return R::failure(port.error());
    agent->port_ = port.value();
    agent->service_.set_mcp_port(agent->port_);
    log->info("listening on 127.0.0.1:{}", agent->port_);
    agent->open_secrets(std::move(clear));
    return R::success(std::move(agent));
}

void EdgeAgent::open_secrets(std::vector<ClearSecret> clear) {
    vault_.open(
        std::move(clear), referenced_secrets(service_.published_record()), [this](VaultOpened opened) {
            access_token_.set(std::move(opened.access_token));
            secrets_.remember(opened.values);
            service_.secrets_opened(std::move(opened.moved), [this] {
                service_.publish_config();
                supervisor_.configuration_changed(false);  // start what the stored configuration asks for
            });
        });
}

EdgeAgent::EdgeAgent(std::shared_ptr<spdlog::logger> log, ApiKeyRegistry keys,
                     std::unique_ptr<EdgeConfigStore> store, const AgentOptions& options,
                     UpgradePolicy policy)
    : log_(std::move(log)),
      keys_(std::move(keys)),
      store_(std::move(store)),
      ai_client_files_(compiled_ai_clients(), options.ai_client_folders,
                       options.data_dir / kAiClientFilesMadeRecord, log_),
      vault_(io_.get_executor(), options.data_dir, options.use_keyring, log_),
      secrets_(io_, vault_, options.secret_removal_delay, log_),
      service_(*store_, keys_, access_token_, vault_, secrets_, log_, io_.get_executor(),
               storage_.get_executor()),
      supervisor_(io_, options.servers, options.server_groups, log_,
                  servers::SupervisorHooks{
                      [this]() -> const Json& { return service_.published_record(); },
                      [this] { service_.publish_config(); },
                      [this](const servers::LogEntry& entry) { service_.publish_log(entry); },
                      [this](const std::string& server_id) {
                          service_.broadcast_event("mcp_server_features", Json{{"serverId", server_id}});
                      },
                      [this](const std::string& id, std::map<std::string, std::string>& env) {
                          secrets_.resolve(id, env);
                      }}),
      builtin_tools_(
          io_, [this] { return gateway::builtin_settings_from(service_.published_record()); },
          options.shell_limits, shell_group_hooks(options.server_groups)),
      mcp_server_(
          io_, supervisor_, builtin_tools_,
          [this](const Json& payload) { service_.broadcast_event("mcp_tool_call", payload); },
          options.gateway),
      mcp_endpoint_(
          mcp_server_, [this](std::string_view credential) { return may_use_mcp_endpoint(credential); },
          log_),
      server_(io_, service_, std::move(policy), log_, &mcp_endpoint_) {
    service_.attach_ai_client_files(&ai_client_files_);
    service_.on_endpoint_access_withdrawn([this] { mcp_endpoint_.end_unauthorized_sessions(); });
    service_.attach_servers(
        ServerActivity{[this](Json& record) { supervisor_.decorate(record); },
                       [this](bool refresh) { supervisor_.configuration_changed(refresh); },
                       [this](std::uint64_t after) { return supervisor_.log_entries_after(after); },
                       [this](const std::string& server_id) { return supervisor_.features(server_id); },
                       [this](const std::string& server_id) { return supervisor_.restart(server_id); }});
    service_.attach_tool_calls(mcp_server_);
    mcp_server_.on_warning([this](const std::string& message) { log_->warn("{}", message); });
    environment_reader_ = std::jthread([this, limit = options.servers.login_shell_limit] {
        auto environment = servers::build_server_environment(servers::current_environment(), limit);
        boost::asio::post(io_, [this, environment = std::move(environment)]() mutable {
            supervisor_.set_environment(std::move(environment));
            log_->info("The MCP servers' search path is ready");
        });
    });
}

// Asked afresh for every request, so a sign-out or a new token takes effect at once.
bool EdgeAgent::may_use_mcp_endpoint(std::string_view credential) const {
    // Only while the user has the app signed in: an agent nobody is signed in to runs nothing for
    // anyone. Both comparisons are made in full, so the time taken shows neither.
    const bool is_access_token = access_token_.matches(credential);
    const bool is_listed_key = keys_.lists(credential);
    return service_.signed_in_count() > 0 && (is_access_token || is_listed_key);
}

// Storage jobs still queued are carried out before the store they work on goes away.
EdgeAgent::~EdgeAgent() { storage_.join(); }

void EdgeAgent::stop_on_signals() {
    signals_.emplace(io_, SIGINT, SIGTERM);
    signals_->async_wait([this](const boost::system::error_code& error, int signal_number) {
        if (error) return;
        log_->info("Received signal {}; shutting down", signal_number);
        stop_on_io_thread();
    });
}

void EdgeAgent::run() {
    for (;;) {
        try {
            io_.run();
            return;
        } catch (const std::exception& failure) {
            log_->error("A handler failed: {}; serving on", escape_for_log(failure.what()));
        }
    }
}

void EdgeAgent::stop() {
    boost::asio::post(io_, [this] { stop_on_io_thread(); });
}

void EdgeAgent::stop_on_io_thread() {
    if (signals_) signals_->cancel();
    server_.stop();
    secrets_.delete_waiting_now();
    supervisor_.stop_all([this] { log_->info("Every MCP server has stopped"); });
}

}  // namespace orbitdesk::agent
