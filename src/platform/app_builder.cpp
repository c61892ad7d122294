#include "platform/app_builder.hpp"

namespace orbitdesk::platform {

AppBuilder::AppBuilder() : state_(std::make_shared<StateRegistry>()) { parts_.state = state_; }

AppBuilder& AppBuilder::facility(std::unique_ptr<Facility> facility) {
    parts_.facilities.push_back(std::move(facility));
    return *this;
}

AppBuilder& AppBuilder::setup(SetupStep step) {
    parts_.setup = std::move(step);
    return *this;
}

AppBuilder& AppBuilder::command_handler(CommandHandler handler) {
    parts_.commands = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::builtin_operation(std::string name, BuiltinOperation operation) {
    parts_.builtins.insert_or_assign(std::move(name), std::move(operation));
    return *this;
}

AppBuilder& AppBuilder::watch_descriptor(int fd, std::function<void(const AppHandle&)> on_readable) {
    parts_.watches.push_back({fd, std::move(on_readable)});
    return *this;
}

Status initialise_facilities(std::vector<std::unique_ptr<Facility>>& facilities, const AppHandle& app,
                             PageContributions& page) {
    for (auto& facility : facilities) {
        Status status = facility->initialise(app, page);
        if (!status) return Status::failure(facility->name() + ": " + status.error());
    }
    return ok_status();
}

}  // namespace orbitdesk::platform
