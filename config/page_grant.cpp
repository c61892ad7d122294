#include "app_config.hpp"

namespace orbitdesk::config {

// The page of "main" may read application and window facts, use events, images, menus, paths, tray
// and link opening, and toggle the developer tools. It may not change the window (title, size,
// position, visibility, closing), start or stop processes, write to the shell's log, query the
// operating-system facility, or (un)register the deep-link scheme.
platform::PageGrant main_window_grant() {
    return {.windows = {"main"},
            .operations = {
                "app.bundle_type", "app.identifier", "app.name", "app.shell_version", "app.version",
                "deep_link.get_current",
                "event.emit", "event.emit_to", "event.listen", "event.unlisten",
                "image.from_bytes", "image.from_path", "image.new", "image.rgba", "image.size",
                "menu.new", "menu.create_default", "menu.get", "menu.items", "menu.append", "menu.prepend",
                "menu.insert", "menu.remove", "menu.remove_at", "menu.popup", "menu.is_checked",
                "menu.set_checked", "menu.is_enabled", "menu.set_enabled", "menu.text", "menu.set_text",
                "menu.set_icon", "menu.set_accelerator", "menu.set_as_app_menu", "menu.set_as_window_menu",
                "menu.set_as_help_menu", "menu.set_as_windows_menu",
                "opener.open_url", "opener.reveal_item_in_dir",
                "path.basename", "path.dirname", "path.extname", "path.is_absolute", "path.join",
                "path.normalize", "path.resolve", "path.resolve_directory",
                "resources.close",
                "tray.new", "tray.get_by_id", "tray.remove_by_id", "tray.set_icon", "tray.set_icon_as_template",
                "tray.set_menu", "tray.set_title", "tray.set_tooltip", "tray.set_visible",
                "tray.set_show_menu_on_left_click", "tray.set_temp_dir_path",
                "webview.get_all", "webview.position", "webview.size", "webview.toggle_devtools",
                "window.get_all", "window.inner_position", "window.outer_position", "window.inner_size",
                "window.outer_size", "window.scale_factor", "window.theme", "window.title",
                "window.is_always_on_top", "window.is_closable", "window.is_decorated", "window.is_enabled",
                "window.is_focused", "window.is_fullscreen", "window.is_maximizable", "window.is_maximized",
                "window.is_minimizable", "window.is_minimized", "window.is_resizable", "window.is_visible",
                "window.available_monitors", "window.current_monitor", "window.primary_monitor",
                "window.monitor_from_point", "window.cursor_position", "window.toggle_maximize",
            }};
}

}  // namespace orbitdesk::config
