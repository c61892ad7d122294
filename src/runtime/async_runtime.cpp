#include "runtime/async_runtime.hpp"

#include <boost/asio/post.hpp>

namespace orbitdesk::runtime {

AsyncRuntime::AsyncRuntime(unsigned worker_count) : work_(boost::asio::make_work_guard(context_)) {
    // The start task blocks while it waits for the sidecar's port; at least two workers keep the
    // output relays of a child flowing meanwhile.
    if (worker_count < 2) worker_count = 2;
    for (unsigned i = 0; i < worker_count; ++i) {
        workers_.emplace_back([this] { context_.run(); });
    }
}

AsyncRuntime::~AsyncRuntime() {
    {
        std::lock_guard lock(stop_mutex_);
        stopping_ = true;
    }
    stop_signal_.notify_all();
    work_.reset();
    context_.stop();
    for (auto& worker : workers_) worker.join();
}

bool AsyncRuntime::sleep_unless_stopping(std::chrono::milliseconds pause) {
    std::unique_lock lock(stop_mutex_);
    return stop_signal_.wait_for(lock, pause, [this] { return stopping_; });
}

void AsyncRuntime::spawn(std::function<void()> task) { boost::asio::post(context_, std::move(task)); }

}  // namespace orbitdesk::runtime
