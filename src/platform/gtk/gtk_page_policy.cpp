// What a page may do in the app's views: navigate within the app's origin only, and offer only
// editing entries in its context menu.

#include <vector>

#include "gtk_shell_state.hpp"
#include "logging/shell_log.hpp"
#include "platform/context_menu_policy.hpp"
#include "platform/origin_policy.hpp"

namespace orbitdesk::platform::gtk {

namespace {

MenuAction menu_action(WebKitContextMenuItem* item) {
    switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            return MenuAction::cut;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            return MenuAction::copy;
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            return MenuAction::paste;
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            return MenuAction::select_all;
        default:
            return MenuAction::other;
    }
}

}  // namespace

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri ? uri : "";
    // The shell opens no windows of the page's choosing; foreign pages never share the bridge.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !navigation_allowed(target)) {
        logging::shell_log().warn("Refused navigation to {}", target);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) {
        const char* uri = webkit_web_view_get_uri(view);
        logging::shell_log().debug("Page load finished: {}", uri ? uri : "");
    }
}

gboolean limit_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                            gpointer) {
    std::vector<WebKitContextMenuItem*> items;
    std::vector<MenuAction> actions;
    for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        items.push_back(item);
        actions.push_back(menu_action(item));
    }
    const std::vector<std::size_t> kept =
        offered_menu_entries(actions, webkit_hit_test_result_context_is_editable(hit) != FALSE);
    if (kept.empty()) return TRUE;  // no menu at all
    std::size_t next_kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (next_kept < kept.size() && kept[next_kept] == i) {
            ++next_kept;
        } else {
            webkit_context_menu_remove(menu, items[i]);
        }
    }
    return FALSE;
}

}  // namespace orbitdesk::platform::gtk
