#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>

namespace orbitdesk::platform {

// Shared state managed by the application, one value per type. Commands and handlers fetch it
// through the application handle; a value lives as long as the application.
class StateRegistry {
public:
    // Registers the value for its type; a second value of the same type is refused (returns false).
    template <typename T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        return entries_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
    }

    // The registered value of type T, or null when none was registered.
    template <typename T>
    std::shared_ptr<T> try_get() const {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(std::type_index(typeid(T)));
        if (found == entries_.end()) return nullptr;
        return std::static_pointer_cast<T>(found->second);
    }

    // The registered value of type T; asking for a type that was never registered is a
    // programming error and throws std::logic_error.
    template <typename T>
    T& get() const {
        auto value = try_get<T>();
        if (!value) throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
        return *value;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> entries_;
};

}  // namespace orbitdesk::platform
