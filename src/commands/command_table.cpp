#include "commands/command_table.hpp"

#include <optional>
#include <stdexcept>

#include "runtime/async_runtime.hpp"

namespace orbitdesk::commands {

namespace {

std::string argument_error(const std::string& command, const std::string& key, const std::string& problem) {
    return "invalid args `" + key + "` for command `" + command + "`: " + problem;
}

// Checks what the command declared it needs; the error text names the command and the key.
std::optional<std::string> check_arguments(const CommandSpec& spec, const platform::CommandRequest& request) {
    if (spec.needs_window && (!request.window || !request.window->has_webview())) {
        return argument_error(spec.name, "webview", "the request does not come from a window with a webview");
    }
    for (const std::string& key : spec.string_args) {
        auto found = request.args.find(key);
        if (found == request.args.end())
            return argument_error(spec.name, key, "command " + spec.name + " missing required key " + key);
        if (!found->is_string()) return argument_error(spec.name, key, "expected a string");
    }
    return std::nullopt;
}

// Runs a step of a command; an exception escaping it becomes its failure.
Result<CommandValue> run_guarded(const CommandBody& step, const CommandCall& call) {
    try {
        return step(call);
    } catch (const std::exception& failure) {
        return Result<CommandValue>::failure(failure.what());
    }
}

void run_and_answer(const CommandSpec& spec, const CommandCall& call, const platform::Reply& reply) {
    Result<CommandValue> outcome = run_guarded(spec.body, call);
    outcome ? reply.resolve(outcome.value()) : reply.reject(outcome.error());
}

}  // namespace

CommandTable& CommandTable::add(CommandSpec spec) {
    std::string name = spec.name;
    if (!commands_.emplace(name, std::make_shared<const CommandSpec>(std::move(spec))).second) {
        throw std::logic_error("command registered twice: " + name);
    }
    return *this;
}

bool CommandTable::dispatch(platform::CommandRequest& request) const {
    auto found = commands_.find(request.command);
    if (found == commands_.end()) return false;
    std::shared_ptr<const CommandSpec> spec = found->second;

    if (auto error = check_arguments(*spec, request)) {
        request.reply.reject(*error);
        return true;
    }
    if (spec->runs_on == RunsOn::async_runtime) {
        CommandValue prepared;
        if (spec->prepare) {
            CommandCall call{request.args, request.app, spec->needs_window ? request.window.get() : nullptr};
            Result<CommandValue> ready = run_guarded(spec->prepare, call);
            if (!ready) {
                request.reply.reject(ready.error());
                return true;
            }
            prepared = std::move(ready).value();
        }
        // The task owns everything it uses; the dispatcher keeps no handle on it.
        request.app.runtime().spawn([spec, args = request.args, app = request.app, window = request.window,
                                     reply = request.reply, prepared = std::move(prepared)] {
            // With a prepare step the window stays on the main thread.
            CommandCall call{args, app, spec->needs_window && !spec->prepare ? window.get() : nullptr,
                             &prepared};
            run_and_answer(*spec, call, reply);
        });
        return true;
    }
    CommandCall call{request.args, request.app, spec->needs_window ? request.window.get() : nullptr};
    run_and_answer(*spec, call, request.reply);
    return true;
}

platform::CommandHandler CommandTable::handler() const {
    return [this](platform::CommandRequest& request) { return dispatch(request); };
}

}  // namespace orbitdesk::commands
