/*
 * Renders the error types as debug text: each variant prints its name, then its payload's own
 * debug form in parentheses, so nested errors print as nested calls. The innermost texts come from
 * the I/O, decode, JPEG and quoting helpers.
 */
#include "error.h"

#include "diag/debug_text.h"

namespace pictory {

std::string debug_string(const NulError& error) {
  std::string bytes = "[";
  for (std::size_t i = 0; i < error.bytes.size(); ++i) {
    if (i != 0) bytes += ", ";
    // The cast through unsigned char keeps each byte in 0 to 255 even where char is signed. The
    // bytes 97 and 0, with the NUL at position 1, print NulError(1, [97, 0]).
    bytes += std::to_string(static_cast<unsigned char>(error.bytes[i]));
  }
  bytes += "]";
  return "NulError(" + std::to_string(error.position) + ", " + bytes + ")";
}

std::string debug_string(const ThumbnailEngineError& error) {
  struct Printer {
    std::string operator()(const ThumbnailEngineError::Io& e) const { return "IO(" + debug_string(e.error) + ")"; }
    std::string operator()(const ThumbnailEngineError::Nul& e) const { return "Nul(" + debug_string(e.error) + ")"; }
    std::string operator()(const ThumbnailEngineError::InvalidPath&) const { return "InvalidPath"; }
  };
  // std::visit calls the operator that matches the held alternative, so adding an alternative
  // without its operator stops the code compiling.
  return std::visit(Printer{}, error.value);
}

std::string debug_string(const PictoryError& error) {
  struct Printer {
    std::string operator()(const PictoryError::Io& e) const { return "IO(" + debug_string(e.error) + ")"; }
    std::string operator()(const PictoryError::ThumbnailEngine& e) const {
      return "ThumbnailEngine(" + debug_string(e.error) + ")";
    }
    std::string operator()(const PictoryError::CString& e) const { return "CString(" + debug_string(e.error) + ")"; }
    std::string operator()(const PictoryError::Decode& e) const {
      return "Decode(" + proto::debug_string(e.error) + ")";
    }
    std::string operator()(const PictoryError::Jpeg& e) const { return "Jpeg(" + debug_string(e.error) + ")"; }
    std::string operator()(const PictoryError::Join& e) const { return "Join(" + diag::debug_quoted(e.what) + ")"; }
  };
  return std::visit(Printer{}, error.value);
}

}  // namespace pictory
