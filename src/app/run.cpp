#include "app/run.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/big_stack_thread.hpp"
#include "app/facilities.hpp"
#include "app/setup_step.hpp"
#include "app/wiring.hpp"
#include "commands/shell_commands.hpp"
#include "common/environment.hpp"
#include "config/compiled_config.hpp"
#include "launch_args/launch_arguments.hpp"
#include "packaged_interface.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "single_instance.hpp"

namespace orbitdesk::app {

namespace {

// Start-up errors end the process with status 101 and one line on standard error.
[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

// The compiled-in configuration with its asset table, built off the main thread's stack.
platform::AppConfig build_configuration() {
    std::optional<Result<platform::AppConfig>> built;
    Status thread = run_on_thread_with_stack(kConfigThreadStackSize, [&built] {
        Result<platform::AssetSource> assets = packaged_interface();
        built = assets
                    ? Result<platform::AppConfig>::success(config::make_app_config(std::move(assets).value()))
                    : Result<platform::AppConfig>::failure(assets.error());
    });
    if (!thread) fatal("unable to create thread with 8MiB stack");
    if (!built->ok())
        fatal("the generated application configuration failed during creation: " + built->error());
    return std::move(*built).value();
}

int run_application() {
    unset_relative_folder_variables();
    std::vector<std::string> arguments = launch_args::read_process_arguments();
    // First of all: a launch while the app runs only hands its arguments over and ends here,
    // before it could register, build or start anything.
    std::unique_ptr<instance::PrimaryInstance> instance = claim_single_instance(arguments);

    ShellHooks hooks = wired_hooks();

    platform::AppBuilder builder;
    builder.facility(make_deep_link_facility(config::deep_link_settings(), hooks.register_deep_links))
        .facility(make_os_info_facility())
        .facility(make_child_process_facility());
    manage_wired_state(builder);
    add_wired_builtins(builder);
    if (instance) raise_on_later_launches(builder, *instance);

    // The table lives until the process ends; the handler given to the shell refers to it.
    static commands::CommandTable command_table;
    commands::add_shell_commands(command_table);
    add_wired_commands(command_table);
    builder.setup([hooks](const platform::AppHandle& app) {
        return run_setup_step(app, hooks, install_shell_logging);
    });
    builder.command_handler(command_table.handler());

    platform::AppConfig config = build_configuration();

    platform::ShellOptions options{
        .automation = std::find(arguments.begin(), arguments.end(), "--automation") != arguments.end()};
    Result<int> status =
        platform::run_gtk_shell(std::move(config), builder.take(), std::move(arguments), options);
    if (!status) {
        if (status.error().starts_with("Failed to setup app: ")) fatal(status.error());
        fatal("error while running the application: " + status.error());
    }
    return status.value();
}

}  // namespace

void run() {
    int status = run_application();
    std::fflush(stdout);
    std::exit(status);
}

}  // namespace orbitdesk::app
