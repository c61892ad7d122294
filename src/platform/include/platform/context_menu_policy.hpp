#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace orbitdesk::platform {

// The webview's own context menu entries, as far as the app tells them apart.
enum class MenuAction { cut, copy, paste, select_all, other };

// Which entries of the webview's context menu the app's window offers (their positions in
// `offered`, in order): in a text field only the editing entries, elsewhere nothing, so users are
// never offered Reload, Back or Inspect Element (the developer tools stay behind open_devtools).
std::vector<std::size_t> offered_menu_entries(std::span<const MenuAction> offered, bool in_text_field);

}  // namespace orbitdesk::platform
