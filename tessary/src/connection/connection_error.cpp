/*
 * Turns a ConnectionError into log text by visiting its variant with one lambda per alternative.
 * Decode and Actor defer to the to_string of the wrapped proto and actor error, and Io uses the
 * error_code's message.
 */
#include "tessary/connection/connection_error.h"

#include <fmt/format.h>

namespace tessary::connection {
namespace {

// Merges the lambdas' call operators into one overload set, so std::visit picks by alternative
// type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// clang before 17 deduces no aggregate's arguments without a guide.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string to_string(const ConnectionError& error) {
  // Each lambda returns std::string, which gives visit one common result type.
  return std::visit(Overloaded{
                        [](const ConnectionError::EmptyPayload&) { return std::string("Payload is empty"); },
                        [](const ConnectionError::EmptyHeader&) { return std::string("Header is empty"); },
                        [](const ConnectionError::Decode& e) {
    return fmt::format("Protobuf decode error: {}", proto::to_string(e.error));
                        },
                        [](const ConnectionError::Actor& e) {
    return fmt::format("Actor communication error: {}", actor::to_string(e.error));
  },
                    [](const ConnectionError::Io& e) { return fmt::format("I/O error: {}", e.error.message()); },
  },
      error.value);
}

}  // namespace tessary::connection
