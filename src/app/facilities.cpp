#include "app/facilities.hpp"

#include <signal.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstring>

namespace orbitdesk::app {

namespace {

class DeepLinkFacility final : public platform::Facility {
public:
    DeepLinkFacility(nlohmann::json settings, decltype(ShellHooks::register_deep_links) register_schemes)
        : settings_(std::move(settings)), register_schemes_(std::move(register_schemes)) {}

    std::string name() const override { return "deep-link"; }
    Status initialise(const platform::AppHandle& app, platform::PageContributions&) override {
        return register_schemes_ ? register_schemes_(settings_, app) : ok_status();
    }

private:
    nlohmann::json settings_;
    decltype(ShellHooks::register_deep_links) register_schemes_;
};

class OsInfoFacility final : public platform::Facility {
public:
    std::string name() const override { return "os"; }
    Status initialise(const platform::AppHandle&, platform::PageContributions& page) override {
        page.os_info = current_os_info();
        return ok_status();
    }
};

class ChildProcessFacility final : public platform::Facility {
public:
    std::string name() const override { return "child-process"; }
    Status initialise(const platform::AppHandle&, platform::PageContributions&) override {
        if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
            return Status::failure(std::string("cannot ignore SIGPIPE: ") + std::strerror(errno));
        }
        return ok_status();
    }
};

}  // namespace

std::unique_ptr<platform::Facility> make_deep_link_facility(
    nlohmann::json settings, decltype(ShellHooks::register_deep_links) register_schemes) {
    return std::make_unique<DeepLinkFacility>(std::move(settings), std::move(register_schemes));
}

std::unique_ptr<platform::Facility> make_os_info_facility() { return std::make_unique<OsInfoFacility>(); }

std::unique_ptr<platform::Facility> make_child_process_facility() {
    return std::make_unique<ChildProcessFacility>();
}

platform::OsInfo current_os_info() {
    utsname system{};
    if (uname(&system) != 0) return {"linux", "unknown", "unknown"};
    return {"linux", system.machine, system.release};
}

}  // namespace orbitdesk::app
