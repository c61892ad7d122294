#pragma once

// GTK-only header: included by the backend's own sources, never by the rest of the shell.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <vector>

#include "platform/window.hpp"

namespace orbitdesk::platform {

// A toplevel GtkWindow holding one WebKitWebView.
class GtkShellWindow final : public Window {
public:
    GtkShellWindow(std::string label, GtkWidget* window, WebKitWebView* view);

    std::string label() const override { return label_; }
    std::string title() const override;
    void set_title(const std::string& title) override;
    bool has_webview() const override { return view_ != nullptr; }
    double scale_factor() const override;
    Result<PhysicalSize> inner_size() const override;
    Result<PhysicalPosition> outer_position() const override;
    Status set_inner_size(PhysicalSize size) override;
    Status set_outer_position(PhysicalPosition position) override;
    Status open_devtools() override;
    Result<std::optional<std::string>> choose_folder(const std::string& title) override;
    void present() override;
    void on_event(std::function<void(const WindowEvent&)> handler) override;

    WebKitWebView* view() const { return view_; }
    GtkWidget* widget() const { return window_; }

    // Called by the backend from the GTK signals.
    void emit(WindowEventKind kind);
    void forget_widgets();

private:
    int scale() const;

    std::string label_;
    GtkWidget* window_;
    WebKitWebView* view_;
    std::vector<std::function<void(const WindowEvent&)>> handlers_;
};

}  // namespace orbitdesk::platform
