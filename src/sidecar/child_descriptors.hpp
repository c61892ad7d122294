#pragma once

#include <boost/process/extend.hpp>

namespace orbitdesk::sidecar {

// In a freshly forked child: marks every descriptor above standard input, output and error
// close-on-exec. Only async-signal-safe calls, as the child of a threaded process requires.
void mark_inherited_descriptors_close_on_exec() noexcept;

// Boost.Process initialiser: the started program receives only its three standard streams, never
// what the shell holds open (its log file, sockets, other children's pipes), whoever opened those.
struct OnlyStandardStreams : boost::process::extend::handler {
    template <typename Executor>
    void on_exec_setup(Executor&) const {
        mark_inherited_descriptors_close_on_exec();
    }
};

}  // namespace orbitdesk::sidecar
