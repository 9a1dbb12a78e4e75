// Whether a peer address belongs to this computer.
//
// Loopback addresses (127.0.0.0/8, ::1, and IPv4-mapped loopback) are local; so
// is the server's own event-network address and every address the computer's
// host name resolves to. An IPv6 zone suffix ("%eth0") is ignored. Text that is
// not an IP address is never local. Thread-safe; look-up failures only leave
// those addresses out.
#pragma once

#include <string_view>

namespace kvt {

bool is_local_client_address(std::string_view address);

}  // namespace kvt
