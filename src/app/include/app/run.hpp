#pragma once

namespace orbitdesk::app {

// The shell's one entry point: builds the application and runs it until the last window closes,
// then ends the process. Fatal start-up errors end it too (see run.cpp).
[[noreturn]] void run();

}  // namespace orbitdesk::app
