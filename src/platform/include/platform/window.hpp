#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/geometry.hpp"
#include "common/result.hpp"

namespace orbitdesk::platform {

using orbitdesk::PhysicalPosition;
using orbitdesk::PhysicalSize;

enum class WindowEventKind { close_requested, destroyed };

struct WindowEvent {
    WindowEventKind kind;
};

// One window of the application with its webview. All methods must be called on the main thread.
class Window {
public:
    virtual ~Window() = default;

    virtual std::string label() const = 0;
    virtual std::string title() const = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual bool has_webview() const = 0;

    virtual double scale_factor() const = 0;
    virtual Result<PhysicalSize> inner_size() const = 0;
    virtual Result<PhysicalPosition> outer_position() const = 0;
    virtual Status set_inner_size(PhysicalSize size) = 0;
    virtual Status set_outer_position(PhysicalPosition position) = 0;

    virtual Status open_devtools() = 0;

    // The system's folder chooser, modal to this window, until the user picks a folder or cancels:
    // the folder's absolute path, or nothing when cancelled.
    virtual Result<std::optional<std::string>> choose_folder(const std::string& title) = 0;

    // Brings the window to the front (un-minimising it) as far as the window system allows.
    virtual void present() = 0;

    // Called for every event of this window; handlers run on the main thread in the order they were
    // added. A close request is never prevented: the window closes after the handlers return.
    virtual void on_event(std::function<void(const WindowEvent&)> handler) = 0;
};

}  // namespace orbitdesk::platform
