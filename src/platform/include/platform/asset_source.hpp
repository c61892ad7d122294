#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace orbitdesk::platform {

struct AssetResponse {
    std::string body;
    std::string content_type;
};

// Answers a request path under the app's origin (for example "/index.html") with the file to serve.
using AssetSource = std::function<Result<AssetResponse>(std::string_view path)>;

}  // namespace orbitdesk::platform
