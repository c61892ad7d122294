#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orbitdesk::runtime {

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

    // Sleeps for `pause` unless the runtime begins to shut down first, so that a task waiting in
    // a loop does not hold up the exit of the app. True when the runtime is shutting down.
    bool sleep_unless_stopping(std::chrono::milliseconds pause);

private:
    std::mutex stop_mutex_;
    std::condition_variable stop_signal_;
    bool stopping_ = false;
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> workers_;
};

}  // namespace orbitdesk::runtime
