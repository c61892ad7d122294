// WebKit set up for one packaged page: no caches for pages the app never visits, caches freed
// once the page grows well past its usual size, and web features the interface never uses off.

#include "gtk_shell_state.hpp"

namespace orbitdesk::platform::gtk {

namespace {

// The web process of the interface settles near 100 MiB (PSS, sign-in screen). WebKit starts
// freeing its caches at the conservative share of the limit and does so hard at the strict
// share; the web process is never killed. The poll interval stays WebKit's own, so an idle app
// wakes no more often than without these settings.
constexpr guint kMemoryLimitMiB = 384;
constexpr double kConservativeShare = 0.5;
constexpr double kStrictShare = 0.75;

WebKitMemoryPressureSettings* memory_pressure_settings() {
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, kMemoryLimitMiB);
    webkit_memory_pressure_settings_set_conservative_threshold(settings, kConservativeShare);
    webkit_memory_pressure_settings_set_strict_threshold(settings, kStrictShare);
    webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
    return settings;
}

}  // namespace

WebKitWebContext* new_one_page_context() {
    WebKitMemoryPressureSettings* pressure = memory_pressure_settings();
    auto* context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    // The interface is compiled in and never navigates: nothing is worth keeping in memory or on disk.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

void turn_off_unused_features(WebKitSettings* settings) {
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_encrypted_media(settings, FALSE);
    webkit_settings_set_enable_webrtc(settings, FALSE);
    webkit_settings_set_enable_html5_database(settings, FALSE);
    webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    // Developer extras stay off until the developer tools are asked for (GtkShellWindow).
    webkit_settings_set_enable_developer_extras(settings, FALSE);
}

}  // namespace orbitdesk::platform::gtk
