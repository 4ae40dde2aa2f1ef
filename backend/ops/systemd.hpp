#pragma once
// The service manager's readiness protocol (sd_notify(3)) without libsystemd: one datagram to
// $NOTIFY_SOCKET. Outside systemd (no NOTIFY_SOCKET) it does nothing.
#include <string>

namespace kivo::server {

// Sends e.g. "READY=1" or "STOPPING=1"; false when there is no socket or the send failed.
bool notify_service_manager(const std::string& state);

}  // namespace kivo::server
