#pragma once

#include <boost/process/async_pipe.hpp>
#include <functional>
#include <string>
#include <string_view>

namespace orbitdesk::sidecar {

// Receives each relayed line as finished text, prefix and final line feed included. Called from
// runtime workers, for the two streams possibly at the same time.
using RelaySink = std::function<void(std::string_view text)>;

// The shell's own standard output, one whole line per write so relayed lines never interleave.
RelaySink stdout_relay_sink();

// The relayed form of one raw line of the child's output: prefix, the line as UTF-8 (invalid bytes
// replaced by U+FFFD) without trailing white space, then exactly one line feed.
std::string relay_line(std::string_view prefix, std::string_view raw_line);

// Copies the child's standard output and standard error, line by line, to the sink as
// "Py stdout: " / "Py stderr: " lines. Runs detached on the pipes' io_context and ends by itself
// once both pipes have closed; it owns the pipes from here on.
void start_output_relay(boost::process::async_pipe stdout_pipe, boost::process::async_pipe stderr_pipe,
                        RelaySink sink);

}  // namespace orbitdesk::sidecar
