/*
 * Turns generator errors into their outward text. to_string visits the error's variant with Text,
 * which has one overload per alternative, and debug_string wraps that text, quoted, in Failed(…).
 */
#include "tessary/generator/error.h"

#include "diag/debug_text.h"

namespace tessary::generator {
namespace {

// std::visit needs an overload for every alternative, so adding one to GeneratorClientError
// without a line here fails to compile.
struct Text {
  std::string operator()(const GeneratorClientError::Io& e) const { return "Input output error " + e.text; }
  std::string operator()(const GeneratorClientError::Protobuf& e) const {
    return "Protobuf error " + proto::to_string(e.error);
  }
  std::string operator()(const GeneratorClientError::Generator& e) const { return "Generator error " + e.message; }
  std::string operator()(const GeneratorClientError::NoResult&) const { return "No result"; }
  std::string operator()(const GeneratorClientError::NoMetadata&) const { return "No metadata"; }
  std::string operator()(const GeneratorClientError::Withdrawn&) const { return "Withdrawn before rendering"; }
};

}  // namespace

std::string to_string(const GeneratorClientError& error) { return std::visit(Text{}, error.value); }

std::string debug_string(const GeneratorStartError& error) {
  return "Failed(" + diag::debug_quoted(to_string(error.error)) + ")";
}

}  // namespace tessary::generator
