#pragma once

#include <string_view>

namespace orbitdesk::platform {

// The application's own origin: every page of the interface is served under it.
inline constexpr std::string_view kAppScheme = "orbitdesk";
inline constexpr std::string_view kAppOrigin = "orbitdesk://localhost";

// Whether the URI belongs to the application's own origin.
bool is_app_origin(std::string_view uri);

// Whether the command bridge takes a message posted while the view shows `shown_uri` ("" when it
// shows nothing). A message names no frame, so the top page decides: only the app's own pages
// may drive the shell; frames of other origins are kept out by navigation_allowed.
bool bridge_accepts_message(std::string_view shown_uri);

// Whether a frame of the webview may navigate to the URI: the app's origin, blank documents
// (which take their parent's origin) and blobs the app itself created. Everything else would put
// foreign content next to the command bridge and is refused.
bool navigation_allowed(std::string_view uri);

// Whether the webview may save a download of the URI: a file of the app's origin or a blob one of
// its pages made. Data and foreign URLs are refused.
bool download_allowed(std::string_view uri);

}  // namespace orbitdesk::platform
