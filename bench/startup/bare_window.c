/* The baseline for the start-up benchmark: a bare WebKitGTK window of the same size that serves
 * the same interface build straight from disk under its own scheme, and prints one line when the
 * page has loaded. usage: orbitdesk-bare-window <dist-dir> */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char* dist_dir;

static const char* type_for(const char* path) {
    const char* dot = strrchr(path, '.');
    if (!dot) return "application/octet-stream";
    if (!strcmp(dot, ".html")) return "text/html";
    if (!strcmp(dot, ".js")) return "text/javascript";
    if (!strcmp(dot, ".css")) return "text/css";
    if (!strcmp(dot, ".png")) return "image/png";
    if (!strcmp(dot, ".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

static void serve(WebKitURISchemeRequest* request, gpointer unused) {
    (void)unused;
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (!path || !strcmp(path, "/") || !*path) path = "/index.html";
    char* file = g_build_filename(dist_dir, path, NULL);
    gchar* contents = NULL;
    gsize length = 0;
    if (!g_file_get_contents(file, &contents, &length, NULL)) {
        g_free(file);
        g_file_get_contents((file = g_build_filename(dist_dir, "index.html", NULL)), &contents, &length,
                            NULL);
        path = "/index.html";
    }
    g_free(file);
    GInputStream* stream = g_memory_input_stream_new_from_data(contents, (gssize)length, g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)length);
    webkit_uri_scheme_response_set_content_type(response, type_for(path));
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer unused) {
    (void)unused;
    if (event == WEBKIT_LOAD_FINISHED) {
        printf("Page load finished: %s\n", webkit_web_view_get_uri(view));
        fflush(stdout);
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <dist-dir>\n", argv[0]);
        return 2;
    }
    dist_dir = argv[1];
    gtk_init(NULL, NULL);
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "bare", serve, NULL, NULL);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          "bare");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 1000);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
