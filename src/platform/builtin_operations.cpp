#include "platform/builtin_operations.hpp"

namespace orbitdesk::platform {

namespace {

using json = nlohmann::json;

Result<json> physical_size_json(const Result<PhysicalSize>& size) {
    if (!size) return Result<json>::failure(size.error());
    return Result<json>::success({{"width", size.value().width}, {"height", size.value().height}});
}

}  // namespace

BuiltinOperations standard_builtin_operations() {
    return {
        {"app.version", [](const json&, const AppHandle& app,
                           Window&) { return Result<json>::success(app.identity().version); }},
        {"app.name", [](const json&, const AppHandle& app,
                        Window&) { return Result<json>::success(app.identity().product_name); }},
        {"app.identifier", [](const json&, const AppHandle& app,
                              Window&) { return Result<json>::success(app.identity().identifier); }},
        {"window.title",
         [](const json&, const AppHandle&, Window& window) { return Result<json>::success(window.title()); }},
        {"window.scale_factor", [](const json&, const AppHandle&,
                                   Window& window) { return Result<json>::success(window.scale_factor()); }},
        {"window.inner_size", [](const json&, const AppHandle&,
                                 Window& window) { return physical_size_json(window.inner_size()); }},
        {"window.outer_position",
         [](const json&, const AppHandle&, Window& window) -> Result<json> {
             auto position = window.outer_position();
             if (!position) return Result<json>::failure(position.error());
             return Result<json>::success({{"x", position.value().x}, {"y", position.value().y}});
         }},
        {"window.set_title",
         [](const json& args, const AppHandle&, Window& window) -> Result<json> {
             if (!args.contains("title") || !args["title"].is_string()) {
                 return Result<json>::failure(
                     "invalid args `title` for operation window.set_title: expected a string");
             }
             window.set_title(args["title"].get<std::string>());
             return Result<json>::success(nullptr);
         }},
    };
}

Result<json> run_builtin_operation(std::string_view operation, const json& args,
                                   const BuiltinOperations& operations, const PagePermissions& permissions,
                                   const AppHandle& app, Window& window) {
    if (!permissions.allows(operation, window.label())) {
        return Result<json>::failure(std::string(operation) + " not allowed on window \"" + window.label() +
                                     "\"");
    }
    auto found = operations.find(operation);
    if (found == operations.end()) {
        return Result<json>::failure("operation " + std::string(operation) +
                                     " is not available in this shell");
    }
    return found->second(args, app, window);
}

}  // namespace orbitdesk::platform
