// The program's answer to SIGTERM and SIGINT: a quit like closing the window. The program
// installs the handler from its pre-initialisers (main.cpp), before any library could install its
// own or a thread starts,
// so a signal that comes during start-up is not lost and never ends the process by default
// action; it only records the request (async-signal-safe), and the main thread's event pump
// asks the runtime to quit at its next turn.
//
// Thread: install on the main thread before other threads exist; poll on the main thread.
#pragma once

namespace vare::termination {

void install_handler();
// True once SIGTERM or SIGINT has arrived.
bool requested();
// Asks the runtime to quit when a signal has arrived (once); called by the main thread's loop.
void poll();

} // namespace vare::termination
