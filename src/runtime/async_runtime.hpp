#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <thread>
#include <vector>

namespace orbitdesk {

// The shell's async runtime: worker threads that run detached tasks (the sidecar start) and
// asynchronous I/O (the sidecar's output pipes), never on the main thread.
class AsyncRuntime {
public:
    explicit AsyncRuntime(unsigned worker_count = 4);
    ~AsyncRuntime();
    AsyncRuntime(const AsyncRuntime&) = delete;
    AsyncRuntime& operator=(const AsyncRuntime&) = delete;

    // Runs a detached task on a worker thread; nobody keeps a handle on it.
    void spawn(std::function<void()> task);

    boost::asio::io_context& context() { return context_; }

private:
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> workers_;
};

}  // namespace orbitdesk
