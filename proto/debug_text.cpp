/*
 * Instantiates the debug printer once for each message type; every debug_text overload and
 * format_request_debug forwards to detail::debug_text_of, so callers of these functions do not
 * compile the printer templates themselves.
 */
#include "proto/debug_text.h"

#include "debug_printer.h"

namespace proto::qk::data {

std::string debug_text(const Transformation& value) { return detail::debug_text_of(value); }
std::string debug_text(const Effect& value) { return detail::debug_text_of(value); }
std::string debug_text(const EffectVariable& value) { return detail::debug_text_of(value); }
std::string debug_text(const Uuid& value) { return detail::debug_text_of(value); }
std::string debug_text(const EffectInt& value) { return detail::debug_text_of(value); }
std::string debug_text(const EffectFloat& value) { return detail::debug_text_of(value); }
std::string debug_text(const EffectDouble& value) { return detail::debug_text_of(value); }
std::string debug_text(const EffectColor& value) { return detail::debug_text_of(value); }
std::string debug_text(const EffectDirection& value) { return detail::debug_text_of(value); }
std::string debug_text(const Color& value) { return detail::debug_text_of(value); }

}  // namespace proto::qk::data

namespace proto::pictory {

// A Request prints its nested transformation through the same printer, as Some(Transformation {
// ... }) or None.
std::string format_request_debug(const Request& request) { return detail::debug_text_of(request); }

}  // namespace proto::pictory
