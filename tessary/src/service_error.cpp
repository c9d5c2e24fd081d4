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
  switch (error.kind) {
    case ServiceErrorKind::Pipe: return fmt::format("Pipe(IOError({}))", io_error_debug(error.io, error.io_detail));
    case ServiceErrorKind::Mailbox:
      return fmt::format("Mailbox({})", diag::debug_quoted(actor::to_string(error.mailbox)));
    case ServiceErrorKind::IO: return fmt::format("IO({})", diag::os_error_debug(error.io));
    case ServiceErrorKind::Logger: return fmt::format("Logger({})", diag::debug_quoted(log::to_string(error.logger)));
  }
  return {};
}

}  // namespace tessary
