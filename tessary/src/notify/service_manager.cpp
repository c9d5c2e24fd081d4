/*
 * Sends the two lifecycle states to systemd through sd_notify and maps its result onto `Delivery`
 * or an error code.
 */
#include "tessary/notify/service_manager.h"

#include <systemd/sd-daemon.h>

#include "tessary/log/log.h"

namespace tessary::notify {
namespace {

constexpr std::string_view LOG_TARGET = "tessary::notify";

std::expected<Delivery, std::error_code> send(const char* state) {
  // NOTIFY_SOCKET stays set: the stop is announced on the same socket later.
  const int sent = ::sd_notify(0, state);
  // A positive result means the datagram went out.
  if (sent > 0) return Delivery::Sent;
  if (sent == 0) return Delivery::NoManager;
  // sd_notify returns a negative errno, so negating it gives the code, which is logged and then
  // returned.
  const std::error_code error(-sent, std::system_category());
  log::warn(LOG_TARGET, "Could not tell the service manager {}: {}", state, error.message());
  return std::unexpected(error);
}

}  // namespace

std::expected<Delivery, std::error_code> notify_ready() { return send("READY=1"); }

std::expected<Delivery, std::error_code> notify_stopping() { return send("STOPPING=1"); }

}  // namespace tessary::notify
