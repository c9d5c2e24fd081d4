/*
 * Turns a ServiceError into debug text by visiting its variant. Pipe and IO errors use the plain
 * OS form unless a detail is given, which switches to a custom form whose kind comes from the
 * code's value.
 */
#include "tessary/service_error.h"

#include <fmt/format.h>

#include "diag/debug_text.h"
#include "diag/os_error.h"

namespace tessary {

std::string io_error_debug(const std::error_code& error, std::string_view detail) {
  if (detail.empty()) return diag::os_error_debug(error);
  return diag::custom_error_debug(diag::io_error_kind(error.value()), detail);
}

std::string debug_string(const ServiceError& error) {
  struct Debug {
    std::string operator()(const ServiceError::Pipe& e) const {
      return fmt::format("Pipe(IOError({}))", io_error_debug(e.error, e.detail));
    }
    // Mailbox and Logger wrap their library message in quotes, as in Mailbox("Mailbox has
    // closed").
    std::string operator()(const ServiceError::Mailbox& e) const {
      return fmt::format("Mailbox({})", diag::debug_quoted(actor::to_string(e.error)));
    }
    std::string operator()(const ServiceError::Io& e) const {
      return fmt::format("IO({})", diag::os_error_debug(e.error));
    }
    std::string operator()(const ServiceError::Logger& e) const {
      return fmt::format("Logger({})", diag::debug_quoted(log::to_string(e.error)));
    }
  };
  return std::visit(Debug{}, error.value);
}

}  // namespace tessary
