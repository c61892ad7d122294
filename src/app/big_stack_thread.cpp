#include "app/big_stack_thread.hpp"

#include <pthread.h>

#include <cstring>

namespace orbitdesk::app {

namespace {

void* run_work(void* work) {
    (*static_cast<const std::function<void()>*>(work))();
    return nullptr;
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& work) {
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes); error != 0) return Status::failure(std::strerror(error));
    int error = pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread{};
    if (error == 0) {
        error = pthread_create(&thread, &attributes, run_work, const_cast<std::function<void()>*>(&work));
    }
    pthread_attr_destroy(&attributes);
    if (error != 0) return Status::failure(std::strerror(error));
    pthread_join(thread, nullptr);
    return ok_status();
}

}  // namespace orbitdesk::app
