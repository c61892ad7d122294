#include "agent/servers/stdio_transport.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <span>

#include "agent/servers/cut_message_id.hpp"
#include "common/utf8.hpp"

namespace orbitdesk::agent::servers {

namespace {

using std::chrono::milliseconds;

// One read buffer for the pipes of every server: a read happens only inside its own handler on
// the io thread and its bytes are split into lines before the handler returns, so no server needs
// a buffer of its own (at 2,000 servers those came to 160 MiB).
std::span<char> shared_read_buffer() {
    thread_local std::array<char, 64 * 1024> buffer;
    return buffer;
}

// Reads what the (non-blocking) pipe holds into the shared buffer and hands it on, `on_read(error,
// bytes)` with eof once the writers are gone; when it holds nothing yet, waits until it does.
template <typename OnRead>
void read_or_wait(boost::asio::posix::stream_descriptor& pipe, OnRead on_read) {
    boost::system::error_code error;
    if (!pipe.is_open()) error = boost::asio::error::operation_aborted;
    std::size_t got = 0;
    const auto buffer = shared_read_buffer();
    if (!error) got = pipe.read_some(boost::asio::buffer(buffer.data(), buffer.size()), error);
    if (error == boost::asio::error::would_block) {
        pipe.async_wait(
            boost::asio::posix::stream_descriptor::wait_read,
            [&pipe, on_read = std::move(on_read)](const boost::system::error_code& waited) mutable {
                if (waited) {
                    on_read(waited, std::string_view());
                    return;
                }
                read_or_wait(pipe, std::move(on_read));
            });
        return;
    }
    on_read(error, std::string_view(buffer.data(), got));
}

// The next read of the pipe, from the loop. It reads before it waits: a wait reports only what
// arrives after it began, and a full buffer may have left more behind.
template <typename OnRead>
void read_when_ready(boost::asio::posix::stream_descriptor& pipe, OnRead on_read) {
    boost::asio::post(pipe.get_executor(), [&pipe, on_read = std::move(on_read)]() mutable {
        read_or_wait(pipe, std::move(on_read));
    });
}

}  // namespace

StdioTransport::StdioTransport(boost::asio::io_context& io, const SupervisorOptions& options,
                               GroupRegistry* groups, LaunchSpec spec)
    : io_(io),
      options_(options),
      groups_(groups),
      spec_(std::move(spec)),
      stdout_lines_(kMaxServerMessageBytes),
      stderr_lines_(options.log_line_bytes),
      stop_timer_(io),
      drain_timer_(io) {}

StdioTransport::~StdioTransport() {
    // The supervisor keeps a server until it has exited; this only guards against a leak.
    if (child_.pid > 0 && !exited_) {
        signal_group(SIGKILL);
        int status = 0;
        ::waitpid(child_.pid, &status, 0);
        if (groups_) groups_->remove(child_.pid);
    }
}

Status StdioTransport::start(Events events) {
    auto spawned = spawn_in_own_group(spec_);
    if (!spawned) return Status::failure(spawned.error());
    events_ = std::move(events);
    child_ = spawned.value();
    if (groups_) groups_->add(child_.pid);
    watch_exit();
    stdin_.emplace(io_, child_.stdin_fd);
    stdout_.emplace(io_, child_.stdout_fd);
    stderr_.emplace(io_, child_.stderr_fd);
    stdout_->non_blocking(true);  // read only when ready, never waiting in the read itself
    stderr_->non_blocking(true);
    stdout_open_ = stderr_open_ = true;
    read_stdout();
    read_stderr();
    return ok_status();
}

// Each server waits on its own exit: no signal that makes every server look, and children of
// other parts of the agent are never reaped here.
void StdioTransport::watch_exit() {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child_.pid, 0));
    if (pidfd < 0) {
        // Only when out of descriptors: look again shortly rather than never.
        drain_timer_.expires_after(milliseconds(100));
        drain_timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
            auto self = weak.lock();
            if (error || !self || self->exited_) return;
            self->reap();
            if (!self->exited_) self->watch_exit();
        });
        return;
    }
    exit_watch_.emplace(io_, pidfd);
    exit_watch_->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                            [weak = weak_from_this()](const boost::system::error_code& error) {
                                auto self = weak.lock();
                                if (error || !self) return;
                                self->reap();
                            });
}

void StdioTransport::on_stdout_line(std::string_view line, bool cut) {
    if (trim_ascii(line).empty()) return;
    if (!cut) {
        events_.message(line);
        return;
    }
    events_.too_large(cut_message_id(line, stdout_lines_.cut_tail()));
}

void StdioTransport::read_stdout() {
    read_when_ready(*stdout_, [self = shared_from_this()](const boost::system::error_code& error,
                                                          std::string_view bytes) {
        const auto on_line = [&self](std::string_view line, bool cut) { self->on_stdout_line(line, cut); };
        if (!error) {
            self->stdout_lines_.feed(bytes, on_line);
            if (self->stdout_ && self->stdout_->is_open()) self->read_stdout();
            return;
        }
        if (error == boost::asio::error::operation_aborted) return;
        self->stdout_lines_.finish(on_line);
        self->stdout_open_ = false;
        if (self->exited_ && !self->stderr_open_) self->finish();
    });
}

void StdioTransport::read_stderr() {
    read_when_ready(*stderr_, [self = shared_from_this()](const boost::system::error_code& error,
                                                          std::string_view bytes) {
        const auto on_line = [&self](std::string_view line, bool) { self->events_.diagnostic(line); };
        if (!error) {
            self->stderr_lines_.feed(bytes, on_line);
            if (self->stderr_ && self->stderr_->is_open()) self->read_stderr();
            return;
        }
        if (error == boost::asio::error::operation_aborted) return;
        self->stderr_lines_.finish(on_line);
        self->stderr_open_ = false;
        if (self->exited_ && !self->stdout_open_) self->finish();
    });
}

void StdioTransport::send(std::string text) {
    if (!stdin_ || !stdin_->is_open()) return;
    text += '\n';
    // The message being written does not count, and one message alone may exceed the bound: a tool
    // call may carry more than it. What piles up behind them may not.
    if (!writes_.empty() && write_bytes_ + text.size() > kMaxUnsentBytes) {
        close_stdin();  // nothing more is queued for it
        // Told from the loop: this runs inside the client's peer, which the supervisor's answer
        // may close.
        boost::asio::post(io_, [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self || self->exited_) return;
            self->events_.failed("It does not read its input: over " + mib_text(kMaxUnsentBytes) +
                                 " waiting to be sent to it");
        });
        return;
    }
    write_bytes_ += text.size();
    writes_.push_back(std::move(text));
    if (!writing_) write_next();
}

void StdioTransport::write_next() {
    if (writes_.empty() || !stdin_ || !stdin_->is_open()) {
        writing_ = false;
        return;
    }
    writing_ = true;
    // Apart from the queue, which a stop empties while this write may still be under way.
    in_flight_ = std::move(writes_.front());
    writes_.pop_front();
    write_bytes_ -= in_flight_.size();
    boost::asio::async_write(
        *stdin_, boost::asio::buffer(in_flight_),
        [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
            self->in_flight_ = std::string();
            if (error) {
                // The server closed its stdin or went away; its exit tells the rest.
                self->writes_.clear();
                self->write_bytes_ = 0;
                self->writing_ = false;
                return;
            }
            self->write_next();
        });
}

void StdioTransport::close_stdin() {
    writes_.clear();
    write_bytes_ = 0;
    if (stdin_ && stdin_->is_open()) {
        boost::system::error_code ignored;
        stdin_->close(ignored);
    }
}

void StdioTransport::stop(std::vector<ProcessIdentity> strays) {
    if (stopping_ || finished_ || child_.pid <= 0) return;
    stopping_ = true;
    strays_ = std::move(strays);
    close_stdin();
    if (exited_) return;
    stop_timer_.expires_after(options_.stdin_close_grace);
    stop_timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        auto self = weak.lock();
        if (error || !self || self->exited_) return;
        self->signal_group(SIGTERM);
        signal_processes(self->strays_, SIGTERM);
        self->stop_timer_.expires_after(self->options_.terminate_grace);
        self->stop_timer_.async_wait([weak = self->weak_from_this()](const boost::system::error_code& error) {
            auto self = weak.lock();
            if (error || !self || self->exited_) return;
            self->signal_group(SIGKILL);
            signal_processes(self->strays_, SIGKILL);
        });
    });
}

void StdioTransport::reap() {
    if (exited_ || child_.pid <= 0) return;
    int status = 0;
    if (::waitpid(child_.pid, &status, WNOHANG) != child_.pid) return;
    exited_ = true;
    exit_status_ = decode_wait_status(status);
    if (exit_watch_) {
        boost::system::error_code ignored;
        exit_watch_->close(ignored);
    }
    after_exit();
}

void StdioTransport::after_exit() {
    stop_timer_.cancel();
    close_stdin();
    if (!stdout_open_ && !stderr_open_) {
        boost::asio::post(io_, [self = shared_from_this()] { self->finish(); });
        return;
    }
    // Something else of the group may hold the pipes open; read what is there, then move on.
    drain_timer_.expires_after(options_.output_drain_limit);
    drain_timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        auto self = weak.lock();
        if (!error && self) self->finish();
    });
}

void StdioTransport::finish() {
    if (finished_) return;
    finished_ = true;
    drain_timer_.cancel();
    // The leader is gone; nothing of its group, nor what left it, may stay behind.
    signal_group(SIGKILL);
    signal_processes(strays_, SIGKILL);
    if (groups_) groups_->remove(child_.pid);
    boost::system::error_code ignored;
    if (stdout_) stdout_->close(ignored);
    if (stderr_) stderr_->close(ignored);
    const auto self = shared_from_this();
    events_.closed(exit_status_);
}

void StdioTransport::signal_group(int signal_number) {
    if (child_.pid > 0) ::kill(-child_.pid, signal_number);
}

}  // namespace orbitdesk::agent::servers
