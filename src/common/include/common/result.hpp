#pragma once

#include <string>
#include <utility>
#include <variant>

namespace orbitdesk {

// A value or the plain error text that a failing step reports (commands reject with that text).
template <typename T>
class Result {
public:
    static Result success(T value) { return Result(std::in_place_index<0>, std::move(value)); }
    static Result failure(std::string error) { return Result(std::in_place_index<1>, std::move(error)); }

    [[nodiscard]] bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    [[nodiscard]] const T& value() const& { return std::get<0>(state_); }
    [[nodiscard]] T&& value() && { return std::get<0>(std::move(state_)); }
    [[nodiscard]] const std::string& error() const { return std::get<1>(state_); }

private:
    template <std::size_t I, typename V>
    Result(std::in_place_index_t<I> tag, V&& v) : state_(tag, std::forward<V>(v)) {}

    std::variant<T, std::string> state_;
};

struct Unit {};
using Status = Result<Unit>;

inline Status ok_status() { return Status::success(Unit{}); }

}  // namespace orbitdesk
