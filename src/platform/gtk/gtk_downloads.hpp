#pragma once

#include <webkit2/webkit2.h>

#include "platform/download_outcomes.hpp"

namespace orbitdesk::platform {

// Saves the downloads of the application's pages without a dialog into the user's download
// folder, under a name that is not taken yet, and refuses downloads of any other origin or page.
// Each outcome is logged and handed to `outcomes`, which must outlive the context.
void save_page_downloads(WebKitWebContext* context, DownloadOutcomes& outcomes);

}  // namespace orbitdesk::platform
