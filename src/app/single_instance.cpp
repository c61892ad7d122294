#include "single_instance.hpp"

#include <cstdio>
#include <cstdlib>

#include "config/compiled_config.hpp"
#include "platform/app_paths.hpp"

namespace orbitdesk::app {

std::unique_ptr<instance::PrimaryInstance> claim_single_instance(const std::vector<std::string>& arguments) {
    const platform::AppIdentity identity = config::app_identity();
    const platform::AppFolder config_dir = platform::app_config_dir(identity.identifier, process_env);
    // Without a configuration folder there is no profile to name a rendezvous after.
    if (!config_dir) return nullptr;
    const instance::InstanceRendezvous rendezvous =
        instance::instance_rendezvous(config_dir.value(), process_env("XDG_RUNTIME_DIR"));
    instance::InstanceClaim claim = instance::claim_instance(rendezvous, arguments);
    switch (claim.outcome) {
        case instance::InstanceClaim::Outcome::primary:
            return std::move(claim.primary);
        case instance::InstanceClaim::Outcome::handed_over:
            std::printf("%s is already running: this launch was handed over to it\n",
                        identity.product_name.c_str());
            std::fflush(stdout);
            std::exit(0);
        case instance::InstanceClaim::Outcome::unanswered:
            std::fprintf(stderr, "%s is already running but did not take this launch: %s\n",
                         identity.product_name.c_str(), claim.detail.c_str());
            std::exit(1);
        case instance::InstanceClaim::Outcome::unavailable:
            break;
    }
    return nullptr;
}

void raise_on_later_launches(platform::AppBuilder& builder, instance::PrimaryInstance& primary) {
    builder.watch_descriptor(primary.descriptor(), [&primary](const platform::AppHandle& app) {
        bool launched = false;
        while (primary.take_handover()) launched = true;
        if (!launched) return;
        if (auto main = app.window("main")) main->present();
    });
}

}  // namespace orbitdesk::app
