#include "packaged_interface.hpp"

#include "assets/asset_server.hpp"
#include "assets/packaged_ui.hpp"

namespace orbitdesk::app {

Result<platform::AssetSource> packaged_interface() {
    assets::AssetTable table(assets::packaged_ui_entries());
    if (table.find("/index.html") == nullptr) {
        return Result<platform::AssetSource>::failure("the packaged interface has no /index.html");
    }
    platform::AssetSource source = [table](std::string_view path) -> Result<platform::AssetResponse> {
        Result<assets::ServedFile> served = assets::serve_asset(table, path);
        if (!served) return Result<platform::AssetResponse>::failure(served.error());
        assets::ServedFile file = std::move(served).value();
        return Result<platform::AssetResponse>::success({std::move(file.body), std::move(file.content_type)});
    };
    return Result<platform::AssetSource>::success(std::move(source));
}

}  // namespace orbitdesk::app
