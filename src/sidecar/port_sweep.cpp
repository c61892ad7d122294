#include "sidecar/port_sweep.hpp"

#include <algorithm>
#include <boost/process/args.hpp>
#include <boost/process/child.hpp>
#include <boost/process/io.hpp>
#include <boost/process/pipe.hpp>
#include <boost/process/search_path.hpp>
#include <iterator>
#include <optional>
#include <system_error>

#include "child_descriptors.hpp"
#include "common/close_on_exec.hpp"
#include "common/log_text.hpp"
#include "common/utf8.hpp"
#include "logging/shell_log.hpp"

namespace orbitdesk::sidecar {
namespace {

namespace bp = boost::process;

bool is_pid(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           text.find_first_not_of('0') != std::string_view::npos;
}

// Runs a system program found on PATH and returns its standard output, or nothing when it
// cannot be run. Its exit status is not looked at.
std::optional<std::string> run_capturing(const std::string& name, const std::vector<std::string>& args) {
    const auto program = bp::search_path(name);
    if (program.empty()) return std::nullopt;
    bp::ipstream output;
    set_close_on_exec(output.pipe().native_source());
    set_close_on_exec(output.pipe().native_sink());
    std::error_code ec;
    bp::child process(program, bp::args(args), bp::std_in<bp::null, bp::std_out> output,
                      bp::std_err > bp::null, OnlyStandardStreams{}, ec);
    if (ec) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(output), std::istreambuf_iterator<char>()};
    process.wait(ec);
    return text;
}

}  // namespace

std::vector<std::string> parse_pid_listing(std::string_view listing) {
    const std::string text = to_valid_utf8(listing);
    std::vector<std::string> pids;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = trim_ascii(rest.substr(0, end));
        if (is_pid(line)) pids.emplace_back(line);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return pids;
}

void kill_port_listeners(std::uint16_t port) {
    // Only listeners: a client connected to the port (a browser tab, the webview's network
    // process) holds a socket on it too and must survive the sweep.
    const auto listing = run_capturing("lsof", {"-t", "-iTCP:" + std::to_string(port), "-sTCP:LISTEN"});
    if (!listing) return;
    for (const auto& pid : parse_pid_listing(*listing)) {
        run_capturing("kill", {"-9", pid});
        logging::shell_log().info("Killed process with PID: {}", pid);
    }
}

}  // namespace orbitdesk::sidecar
