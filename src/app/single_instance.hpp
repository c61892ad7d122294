#pragma once

#include <memory>
#include <string>
#include <vector>

#include "instance/instance_claim.hpp"
#include "platform/app_builder.hpp"

namespace orbitdesk::app {

// Claims the one running instance of this user's profile for this launch. Returns the claim to
// keep for the app's life, or nothing when there is no rendezvous to use (the configuration
// folder cannot be determined, say): the app then runs on its own. A launch that another instance
// took ends the process with status 0 and one line on standard output; one that it did not take
// ends it with status 1 and a line on standard error. Nothing else of the app has started then.
std::unique_ptr<instance::PrimaryInstance> claim_single_instance(const std::vector<std::string>& arguments);

// While the app runs, later launches are taken from `primary`: their window "main" is raised;
// the arguments themselves (a sign-in link, say) are neither logged nor acted on.
void raise_on_later_launches(platform::AppBuilder& builder, instance::PrimaryInstance& primary);

}  // namespace orbitdesk::app
