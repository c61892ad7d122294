#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/command_request.hpp"

namespace orbitdesk::commands {

// What a command body gets: the page's arguments (already checked against the declared ones) and
// the values the shell supplies itself.
struct CommandCall {
    const nlohmann::json& args;
    const platform::AppHandle& app;
    // Set when the command declared `needs_window`; it then has a webview. Windows belong to the
    // main thread: only main-thread commands and `prepare` steps get it.
    platform::Window* window = nullptr;
    // For a command with a `prepare` step: what that step answered.
    const nlohmann::ordered_json* prepared = nullptr;

    // A declared string argument (present and a string: the dispatcher checked it).
    std::string string_arg(const std::string& key) const { return args.at(key).get<std::string>(); }
};

// A command's answer; object keys keep the order in which the body wrote them.
using CommandValue = nlohmann::ordered_json;
using CommandBody = std::function<Result<CommandValue>(const CommandCall&)>;

enum class RunsOn {
    main_thread,    // runs to completion inside the dispatcher
    async_runtime,  // handed to a worker; answers when it ends
};

struct CommandSpec {
    std::string name;
    CommandBody body;
    std::vector<std::string> string_args = {};  // required string keys of the argument record
    bool needs_window = false;                  // the calling window, with its webview
    RunsOn runs_on = RunsOn::main_thread;
    // For an async_runtime command that needs what only the main thread may touch (the window):
    // runs first, inside the dispatcher; its value reaches the body as `prepared`, its failure is
    // the command's answer and the body does not run.
    CommandBody prepare = nullptr;
};

// The shell's commands by exact name. Arguments are checked before a body runs; an argument error is
// rejected without any log line. Extra keys in the argument record are ignored.
class CommandTable {
public:
    // Adds a command; a second command of the same name is a programming error (std::logic_error).
    CommandTable& add(CommandSpec spec);

    bool contains(const std::string& name) const { return commands_.contains(name); }

    // Takes the request if the name is one of the table (byte for byte) and answers it through its
    // reply channel; returns false, leaving the reply untouched, for any other name.
    bool dispatch(platform::CommandRequest& request) const;

    // The table as the handler the window shell calls. The table must outlive it.
    platform::CommandHandler handler() const;

private:
    std::map<std::string, std::shared_ptr<const CommandSpec>, std::less<>> commands_;
};

}  // namespace orbitdesk::commands
