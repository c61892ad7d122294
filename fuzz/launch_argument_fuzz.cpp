// Any bytes as a launch argument: the text conversion yields valid UTF-8 and keeps valid text as it
// is, the link recogniser only takes the prefix (its scheme in any case, the rest exactly), a
// redacted key shows at most eight whole characters of the key, and the logged list holds no
// control byte that could break a log line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.hpp"
#include "launch_args/api_key_link.hpp"
#include "launch_args/argument_rendering.hpp"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t offset = 0; offset < text.size(); offset += orbitdesk::utf8_step(text, offset).length) {
        ++count;
    }
    return count;
}

// The prefix with its scheme in any letter case and everything after the scheme byte for byte.
bool starts_with_link_prefix(std::string_view text) {
    using orbitdesk::launch_args::kApiKeyLinkPrefix;
    if (text.size() < kApiKeyLinkPrefix.size()) {
        return false;
    }
    const std::size_t scheme_end = kApiKeyLinkPrefix.find(':');
    for (std::size_t i = 0; i < kApiKeyLinkPrefix.size(); ++i) {
        char byte = text[i];
        if (i < scheme_end && byte >= 'A' && byte <= 'Z') {
            byte = static_cast<char>(byte - 'A' + 'a');
        }
        if (byte != kApiKeyLinkPrefix[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orbitdesk;
    using namespace orbitdesk::launch_args;
    const std::string_view raw(reinterpret_cast<const char*>(data), size);

    const std::string text = to_valid_utf8(raw);
    check(is_valid_utf8(text));
    check(!is_valid_utf8(raw) || text == raw);

    const auto key = api_key_in_link(text);
    check(key.has_value() == starts_with_link_prefix(text));
    if (key) {
        check(*key == std::string_view(text).substr(kApiKeyLinkPrefix.size()));
        const std::string redacted = redact_api_key(*key);
        check(redacted.ends_with("..."));
        const std::string_view shown = std::string_view(redacted).substr(0, redacted.size() - 3);
        check(key->starts_with(shown));
        check(is_valid_utf8(shown));
        check(characters(shown) <= 8);
        check(characters(*key) > 8 ? characters(shown) == 8 : shown.empty());
    }

    const std::string rendered = render_launch_arguments({text, std::string(raw)});
    check(is_valid_utf8(rendered));
    for (unsigned char byte : rendered) {
        check(byte >= 0x20 && byte != 0x7F);
    }
    return 0;
}
