#include "window_state/window_state_json.hpp"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "common/log_text.hpp"

namespace orbitdesk::window_state {
namespace {

using json = nlohmann::json;

enum class Field { width, height, x, y, other };

constexpr std::string_view field_name(Field field) {
    switch (field) {
        case Field::width:
            return "width";
        case Field::height:
            return "height";
        case Field::x:
            return "x";
        case Field::y:
            return "y";
        case Field::other:
            break;
    }
    return "";
}

Field field_named(std::string_view name) {
    for (Field field : {Field::width, Field::height, Field::x, Field::y}) {
        if (name == field_name(field)) {
            return field;
        }
    }
    return Field::other;
}

bool is_size_field(Field field) { return field == Field::width || field == Field::height; }

std::string expectation(Field field) {
    return is_size_field(field) ? "a non-negative integer that fits in 32 bits"
                                : "an integer that fits in 32 bits (signed)";
}

std::string invalid_type(Field field, std::string_view found) {
    return "invalid type for `" + std::string(field_name(field)) + "`: " + std::string(found) +
           ", expected " + expectation(field);
}

std::string out_of_range(Field field, std::string_view number) {
    return "invalid value for `" + std::string(field_name(field)) + "`: " + std::string(number) +
           ", expected " + expectation(field);
}

// Collects the record from the parser's events. Depth 1 is the top-level object or array; values
// nested deeper belong to skipped members and are only counted through.
class WindowStateReader final : public nlohmann::json_sax<json> {
public:
    bool null() override { return scalar("null"); }
    bool boolean(bool) override { return scalar("a boolean"); }
    bool string(string_t&) override { return scalar("a string"); }
    bool binary(binary_t&) override { return scalar("binary data"); }

    bool number_integer(number_integer_t value) override {
        if (depth_ != 1) {
            return scalar("a number");
        }
        return integer(static_cast<std::int64_t>(value) < 0, static_cast<std::uint64_t>(value),
                       std::to_string(value));
    }

    bool number_unsigned(number_unsigned_t value) override {
        if (depth_ != 1) {
            return scalar("a number");
        }
        return integer(false, value, std::to_string(value));
    }

    // The parser reports integers too large for 64 bits here as well, so the written form decides
    // between "not an integer" and "out of range".
    bool number_float(number_float_t, const string_t& text) override {
        if (depth_ != 1) {
            return scalar("a number");
        }
        if (text.find_first_of(".eE") != std::string::npos) {
            return scalar("a number with a fraction or exponent (" + text + ")");
        }
        const std::optional<Field> field = next_field();
        if (!field) {
            return false;
        }
        return *field == Field::other || fail(out_of_range(*field, text));
    }

    bool start_object(std::size_t) override { return open_container(false, "an object"); }
    bool start_array(std::size_t) override { return open_container(true, "an array"); }
    bool end_object() override { return close_container(); }
    bool end_array() override { return close_container(); }

    bool key(string_t& name) override {
        if (depth_ != 1) {
            return true;
        }
        if (!seen_members_.insert(name).second) {
            // The name comes from the file and ends up in a log line: keep it on that line.
            return fail("duplicate member `" + escape_for_log(name) + "`");
        }
        pending_member_ = field_named(name);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        // Drop the library's "[json.exception.parse_error.101] " tag; the rest says what and where.
        std::string_view message = error.what();
        if (!message.empty() && message.front() == '[') {
            const auto tag_end = message.find("] ");
            if (tag_end != std::string_view::npos) {
                message.remove_prefix(tag_end + 2);
            }
        }
        return fail(std::string(message));
    }

    Result<WindowState> finish(bool parsed) const {
        if (!parsed) {
            return Result<WindowState>::failure(error_);
        }
        if (top_is_array_ && array_length_ < 2) {
            return Result<WindowState>::failure("invalid length " + std::to_string(array_length_) +
                                                ", expected an array of 2 to 4 integers");
        }
        for (Field field : {Field::width, Field::height}) {
            if (!values_[static_cast<int>(field)]) {
                return Result<WindowState>::failure("missing member `" + std::string(field_name(field)) +
                                                    "`");
            }
        }
        const auto coordinate = [this](Field field) {
            const auto& value = values_[static_cast<int>(field)];
            return value ? static_cast<std::int32_t>(*value) : kDefaultWindowCoordinate;
        };
        return Result<WindowState>::success(WindowState{static_cast<std::uint32_t>(*values_[0]),
                                                        static_cast<std::uint32_t>(*values_[1]),
                                                        coordinate(Field::x), coordinate(Field::y)});
    }

private:
    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    // The field that the next value at depth 1 fills, or nothing after reporting an error.
    std::optional<Field> next_field() {
        if (!top_is_array_) {
            return pending_member_;
        }
        if (array_length_ >= 4) {
            fail("invalid length " + std::to_string(array_length_ + 1) +
                 ", expected an array of 2 to 4 integers");
            return std::nullopt;
        }
        return static_cast<Field>(array_length_++);
    }

    bool scalar(std::string found) {
        if (depth_ == 0) {
            return fail("invalid type: " + found + ", expected a window state object or array");
        }
        if (depth_ > 1) {
            return true;
        }
        const std::optional<Field> field = next_field();
        if (!field) {
            return false;
        }
        return *field == Field::other || fail(invalid_type(*field, found));
    }

    // `bits` holds the value as two's complement; `negative` tells how to read it.
    bool integer(bool negative, std::uint64_t bits, const std::string& text) {
        const std::optional<Field> field = next_field();
        if (!field) {
            return false;
        }
        if (*field == Field::other) {
            return true;
        }
        const auto as_signed = static_cast<std::int64_t>(bits);
        const bool fits =
            is_size_field(*field)
                ? !negative && bits <= std::numeric_limits<std::uint32_t>::max()
                : (negative ? as_signed >= std::numeric_limits<std::int32_t>::min()
                            : bits <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()));
        if (!fits) {
            return fail(out_of_range(*field, text));
        }
        values_[static_cast<int>(*field)] = as_signed;
        return true;
    }

    bool open_container(bool is_array, std::string_view found) {
        if (depth_ == 0) {
            top_is_array_ = is_array;
        } else if (depth_ == 1) {
            const std::optional<Field> field = next_field();
            if (!field) {
                return false;
            }
            if (*field != Field::other) {
                return fail(invalid_type(*field, found));
            }
        }
        ++depth_;
        return true;
    }

    bool close_container() {
        --depth_;
        return true;
    }

    int depth_ = 0;
    bool top_is_array_ = false;
    std::size_t array_length_ = 0;
    Field pending_member_ = Field::other;
    std::set<std::string, std::less<>> seen_members_;
    std::optional<std::int64_t> values_[4];
    std::string error_;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

Result<WindowState> parse_window_state(std::string_view text) {
    // The JSON library skips a leading byte order mark; only whitespace may surround the value.
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        return Result<WindowState>::failure("unexpected byte order mark at line 1, column 1");
    }
    WindowStateReader reader;
    const bool parsed = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true);
    return reader.finish(parsed);
}

std::string serialize_window_state(const WindowState& state) {
    return "{\"width\":" + std::to_string(state.width) + ",\"height\":" + std::to_string(state.height) +
           ",\"x\":" + std::to_string(state.x) + ",\"y\":" + std::to_string(state.y) + "}";
}

}  // namespace orbitdesk::window_state
