// WebKit set up for one packaged page: no caches for pages the app never visits, caches freed
// once the page grows well past its usual size, web features the interface never uses off, and no
// GL in the app's own process when the view draws without a GPU.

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
    // Strict first: WebKit refuses a conservative share at or above the current strict one (0.5 by
    // default), and would keep its own conservative share.
    webkit_memory_pressure_settings_set_strict_threshold(settings, kStrictShare);
    webkit_memory_pressure_settings_set_conservative_threshold(settings, kConservativeShare);
    webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
    return settings;
}

}  // namespace

// A view that never composites needs no GL in this process, yet GTK and WebKit each open a GL
// display while starting: GTK to pick a GL-capable visual, WebKit to look for DMA-BUF support and a
// GPU render node for the web process. Without a GPU each display loads Mesa's software renderer
// and LLVM with it (about 25 MiB PSS). GTK and WebKit offer no API for this, only their
// environment, read once while they start; a value the user set stays.
void prepare_for_rendering(WebviewRendering rendering) {
    if (rendering != WebviewRendering::software) return;
    g_setenv("GDK_GL", "disable", FALSE);
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    // Naming a device stops the search. The web process would open it only to share GPU buffers,
    // which a view without compositing never does; the null device stands for none.
    g_setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", FALSE);
}

void apply_rendering(WebKitSettings* settings, WebviewRendering rendering) {
    if (rendering == WebviewRendering::software) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
}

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
