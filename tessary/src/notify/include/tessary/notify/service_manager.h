// Tells the service manager that started tessary (systemd with Type=notify,
// which names its socket in NOTIFY_SOCKET) where the service is in its life.
// Without NOTIFY_SOCKET nothing is sent, so a service started by hand or by
// a test behaves exactly as before.
//
// Called on the main thread: notify_ready() by the server once its socket
// listens, notify_stopping() by main when an orderly stop begins. A failure
// to send is logged as a warning and returned; the caller may go on.
#pragma once

#include <expected>
#include <system_error>

namespace tessary::notify {

// What a notification achieved: Sent when a service manager was told,
// NoManager when NOTIFY_SOCKET is unset.
enum class Delivery { Sent, NoManager };

std::expected<Delivery, std::error_code> notify_ready();
std::expected<Delivery, std::error_code> notify_stopping();

}  // namespace tessary::notify
