#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/process_tree.hpp"
#include "agent/servers/child_process.hpp"
#include "common/result.hpp"

namespace orbitdesk::agent::servers {

// As large as a request the /mcp endpoint takes: a larger message of a server is not read.
inline constexpr std::size_t kMaxServerMessageBytes = 8 * 1024 * 1024;
// Our requests and answers waiting behind the one being sent to a server: one that stops taking
// them is stopped.
inline constexpr std::size_t kMaxUnsentBytes = 4 * 1024 * 1024;

inline std::string mib_text(std::size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

// How messages travel to and from one MCP server: a child's stdin and stdout, or HTTP. The MCP
// client on top of it neither knows nor cares which.
class ServerTransport {
public:
    struct Events {
        // One whole message as text; what it holds is the client's business.
        std::function<void(std::string_view text)> message;
        // A message too large to read was dropped; `id` is its request id when it could be told.
        std::function<void(std::optional<std::int64_t> id)> too_large;
        // A line of the server's own diagnostics (a child's stderr), or the transport's note.
        std::function<void(std::string_view line)> diagnostic;
        // The server broke a bound or cannot be reached; the transport still needs stop().
        std::function<void(const std::string& reason)> failed;
        // Nothing more comes in or goes out; the last event.
        std::function<void(const ExitStatus& status)> closed;
    };

    virtual ~ServerTransport() = default;

    // Begins to carry messages; on failure nothing was started and no event follows.
    virtual Status start(Events events) = 0;
    // Queues one message (without a line end); dropped once the transport is closing.
    virtual void send(std::string text) = 0;
    // Ends the conversation; `closed` follows. `strays` are processes that left a child's group.
    virtual void stop(std::vector<ProcessIdentity> strays) = 0;
    // The process group of a child, or -1 when there is none.
    [[nodiscard]] virtual pid_t group() const = 0;
    // The loggers of its output that is not MCP ("stdout") and of its diagnostics ("stderr").
    [[nodiscard]] virtual const char* output_name() const = 0;
    [[nodiscard]] virtual const char* diagnostic_name() const = 0;
    // The protocol version both sides agreed in the handshake; some transports send it along.
    virtual void protocol_agreed(const std::string& version) { (void)version; }
};

}  // namespace orbitdesk::agent::servers
