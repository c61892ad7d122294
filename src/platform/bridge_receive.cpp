#include "platform/bridge_receive.hpp"

#include "common/log_text.hpp"
#include "logging/shell_log.hpp"
#include "platform/origin_policy.hpp"
#include "platform/page_message.hpp"

namespace orbitdesk::platform {

void receive_page_message(std::string_view shown_uri, std::optional<std::string_view> text,
                          const std::shared_ptr<Window>& window, const BridgeTargets& targets, Reply reply) {
    if (!bridge_accepts_message(shown_uri)) {
        logging::shell_log().error("Refused a message from {}: not the application's origin",
                                   shown_uri.empty() ? std::string("(no page)") : escape_for_log(shown_uri));
        reply.reject("messages are accepted only from the application's own pages");
        return;
    }
    if (!text) {
        reply.reject("malformed message from the page");
        return;
    }
    Result<PageMessage> message = parse_page_message(*text);
    if (!message) {
        reply.reject(message.error());
        return;
    }
    PageMessage parsed = std::move(message).value();
    if (parsed.kind == PageMessage::Kind::builtin && parsed.name == kDownloadOutcomeOperation) {
        answer_download_question(targets.downloads, parsed.args, targets.permissions, window->label(), reply);
        return;
    }
    if (parsed.kind == PageMessage::Kind::builtin) {
        auto answer = run_builtin_operation(parsed.name, parsed.args, targets.builtins, targets.permissions,
                                            targets.app, *window);
        answer ? reply.resolve(answer.value()) : reply.reject(answer.error());
        return;
    }
    CommandRequest request{parsed.name, std::move(parsed.args), reply, window, targets.app};
    if (!targets.commands || !targets.commands(request)) reply.reject(unknown_command_error(parsed.name));
}

}  // namespace orbitdesk::platform
