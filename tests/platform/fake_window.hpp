#pragma once

#include <vector>

#include "platform/window.hpp"

namespace orbitdesk::testing {

// A window without a screen: records what the shell asked of it; its setters can be made to fail.
class FakeWindow final : public platform::Window {
public:
    explicit FakeWindow(std::string label = "main", bool webview = true)
        : label_(std::move(label)), webview_(webview) {}

    std::string label() const override { return label_; }
    std::string title() const override { return title_; }
    void set_title(const std::string& title) override { title_ = title; }
    bool has_webview() const override { return webview_; }
    double scale_factor() const override { return 2.0; }
    Result<platform::PhysicalSize> inner_size() const override {
        return Result<platform::PhysicalSize>::success(size_);
    }
    Result<platform::PhysicalPosition> outer_position() const override {
        return Result<platform::PhysicalPosition>::success(position_);
    }
    Status set_inner_size(platform::PhysicalSize size) override {
        calls.push_back("set_inner_size");
        if (fail_size) return Status::failure("size refused");
        size_ = size;
        return ok_status();
    }
    Status set_outer_position(platform::PhysicalPosition position) override {
        calls.push_back("set_outer_position");
        if (fail_position) return Status::failure("position refused");
        position_ = position;
        return ok_status();
    }
    Status open_devtools() override {
        calls.push_back("open_devtools");
        return ok_status();
    }
    void present() override { calls.push_back("present"); }
    Result<std::optional<std::string>> choose_folder(const std::string& title) override {
        calls.push_back("choose_folder:" + title);
        if (fail_chooser) return Result<std::optional<std::string>>::failure("no chooser");
        return Result<std::optional<std::string>>::success(chosen_folder);
    }
    void on_event(std::function<void(const platform::WindowEvent&)> handler) override {
        handlers_.push_back(std::move(handler));
    }

    void emit(platform::WindowEventKind kind) {
        for (auto& handler : handlers_) handler(platform::WindowEvent{kind});
    }
    std::size_t handler_count() const { return handlers_.size(); }

    platform::PhysicalSize size_{1600, 2000};
    platform::PhysicalPosition position_{0, 0};
    bool fail_size = false;
    bool fail_position = false;
    bool fail_chooser = false;
    std::optional<std::string> chosen_folder;  // what the user picks; nothing = cancelled
    std::vector<std::string> calls;

private:
    std::string label_;
    std::string title_ = "OrbitDesk Zive";
    bool webview_;
    std::vector<std::function<void(const platform::WindowEvent&)>> handlers_;
};

}  // namespace orbitdesk::testing
