#include "sidecar/output_relay.hpp"

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

#include "common/log_text.hpp"
#include "common/utf8.hpp"

namespace orbitdesk::sidecar {
namespace {

// A line longer than this is passed on in pieces rather than held in memory without bound.
constexpr std::size_t kMaxLineBytes = 1 << 20;

// Reads one pipe line by line until it closes; each read keeps the reader alive.
class PipeLineReader : public std::enable_shared_from_this<PipeLineReader> {
public:
    PipeLineReader(boost::process::async_pipe pipe, std::string_view prefix, RelaySink sink)
        : pipe_(std::move(pipe)), buffer_(kMaxLineBytes), prefix_(prefix), sink_(std::move(sink)) {}

    void read_next() {
        boost::asio::async_read_until(
            pipe_, buffer_, '\n',
            [self = shared_from_this()](const boost::system::error_code& ec, std::size_t length) {
                self->on_read(ec, length);
            });
    }

private:
    void on_read(const boost::system::error_code& ec, std::size_t length) {
        if (!ec) {
            emit(length);
            read_next();
        } else if (ec == boost::asio::error::not_found) {
            emit(buffer_.size());
            read_next();
        } else {
            // End of the stream: a last line without its line feed still counts as a line.
            if (buffer_.size() > 0) emit(buffer_.size());
        }
    }

    void emit(std::size_t length) {
        const auto* data = static_cast<const char*>(buffer_.data().data());
        sink_(relay_line(prefix_, std::string_view(data, length)));
        buffer_.consume(length);
    }

    boost::process::async_pipe pipe_;
    boost::asio::streambuf buffer_;
    std::string prefix_;
    RelaySink sink_;
};

}  // namespace

RelaySink stdout_relay_sink() {
    return [](std::string_view text) {
        static std::mutex stdout_mutex;
        const std::lock_guard lock(stdout_mutex);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    };
}

std::string relay_line(std::string_view prefix, std::string_view raw_line) {
    const std::string text = to_valid_utf8(raw_line);
    std::string line(prefix);
    line.append(trim_trailing_whitespace(text));
    line += '\n';
    return line;
}

void start_output_relay(boost::process::async_pipe stdout_pipe, boost::process::async_pipe stderr_pipe,
                        RelaySink sink) {
    std::make_shared<PipeLineReader>(std::move(stdout_pipe), "Py stdout: ", sink)->read_next();
    std::make_shared<PipeLineReader>(std::move(stderr_pipe), "Py stderr: ", std::move(sink))->read_next();
}

}  // namespace orbitdesk::sidecar
