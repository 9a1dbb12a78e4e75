// The console banner of a started server, and the server's event-network address.
#pragma once

#include <string>

#include "core/runtime_settings.h"

namespace kvt {

// The computer's address on the event network: the local address the system
// would use to reach the internet (a connected UDP socket sends nothing), or
// "127.0.0.1" on any failure.
std::string get_ip();

// Prints the banner for a server bound to `port` and reachable at `ip`.
void print_console_banner(const RuntimeSettings& settings, int port, const std::string& ip);

}  // namespace kvt
