#include "gtk_window.hpp"

#include <algorithm>

namespace orbitdesk::platform {

namespace {

Status window_gone() { return Status::failure("the window has been closed"); }

// The work area (the monitor less panels and docks) of the monitor showing the window, or of the
// primary one before the window is shown, in logical pixels; zero when no monitor is known.
GdkRectangle work_area(GtkWidget* window) {
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkWindow* shown = gtk_widget_get_window(window);
    GdkMonitor* monitor = shown ? gdk_display_get_monitor_at_window(display, shown) : nullptr;
    if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle area{0, 0, 0, 0};
    if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
    return area;
}

}  // namespace

GtkShellWindow::GtkShellWindow(std::string label, GtkWidget* window, WebKitWebView* view)
    : label_(std::move(label)), window_(window), view_(view) {}

std::string GtkShellWindow::title() const {
    if (window_ == nullptr) return {};
    const char* title = gtk_window_get_title(GTK_WINDOW(window_));
    return title ? title : "";
}

void GtkShellWindow::set_title(const std::string& title) {
    if (window_ != nullptr) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

int GtkShellWindow::scale() const { return window_ ? gtk_widget_get_scale_factor(window_) : 1; }

double GtkShellWindow::scale_factor() const { return scale(); }

Result<PhysicalSize> GtkShellWindow::inner_size() const {
    if (window_ == nullptr) return Result<PhysicalSize>::failure(window_gone().error());
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    return Result<PhysicalSize>::success(
        {static_cast<std::uint32_t>(width * scale()), static_cast<std::uint32_t>(height * scale())});
}

Result<PhysicalPosition> GtkShellWindow::outer_position() const {
    if (window_ == nullptr) return Result<PhysicalPosition>::failure(window_gone().error());
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    return Result<PhysicalPosition>::success({x * scale(), y * scale()});
}

Status GtkShellWindow::set_inner_size(PhysicalSize size) {
    if (window_ == nullptr) return window_gone();
    // A size from a hand-edited file may be anything: never larger than the screen can show.
    const GdkRectangle area = work_area(window_);
    const auto physical = [this](int logical) {
        return static_cast<std::uint32_t>(std::max(logical, 0) * scale());
    };
    size = fit_within(size, {physical(area.width), physical(area.height)});
    int width = static_cast<int>(size.width / static_cast<std::uint32_t>(scale()));
    int height = static_cast<int>(size.height / static_cast<std::uint32_t>(scale()));
    if (width <= 0 || height <= 0) return Status::failure("a window size must be positive");
    gtk_window_resize(GTK_WINDOW(window_), width, height);
    return ok_status();
}

Status GtkShellWindow::set_outer_position(PhysicalPosition position) {
    if (window_ == nullptr) return window_gone();
    gtk_window_move(GTK_WINDOW(window_), position.x / scale(), position.y / scale());
    return ok_status();
}

Status GtkShellWindow::open_devtools() {
    if (view_ == nullptr) return Status::failure("the window has no webview");
    // Developer extras are off until the tools are asked for.
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), TRUE);
    webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
    return ok_status();
}

Result<std::optional<std::string>> GtkShellWindow::choose_folder(const std::string& title) {
    using Chosen = Result<std::optional<std::string>>;
    if (window_ == nullptr) return Chosen::failure(window_gone().error());
    // The native chooser (the portal's under Flatpak or Snap); running it spins a nested main loop
    // until the user answers, modal to this window.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    std::optional<std::string> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
            chosen = path;
            g_free(path);
        }
    }
    g_object_unref(chooser);
    return Chosen::success(std::move(chosen));
}

void GtkShellWindow::present() {
    if (window_ != nullptr) gtk_window_present(GTK_WINDOW(window_));
}

void GtkShellWindow::on_event(std::function<void(const WindowEvent&)> handler) {
    handlers_.push_back(std::move(handler));
}

void GtkShellWindow::emit(WindowEventKind kind) {
    WindowEvent event{kind};
    // A handler may add handlers; iterate over a snapshot.
    auto handlers = handlers_;
    for (auto& handler : handlers) handler(event);
}

void GtkShellWindow::forget_widgets() {
    window_ = nullptr;
    view_ = nullptr;
}

}  // namespace orbitdesk::platform
