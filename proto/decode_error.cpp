/*
 * Turns a DecodeError into text in two forms: a plain line that puts each (message, field) pair of
 * its stack before the description, and a debug form that quotes every string.
 */
#include "proto/decode_error.h"

#include "diag/debug_text.h"

namespace proto {

std::string to_string(const DecodeError& error) {
  std::string out = "failed to decode Protobuf message: ";
  // Pairs print in stack order, so an innermost-first stack reads "Start.show_directory:
  // RequestEnvelope.request: ...".
  for (const auto& [message, field] : error.stack) {
    out += message;
    out += '.';
    out += field;
    out += ": ";
  }
  out += error.description;
  return out;
}

std::string debug_string(const DecodeError& error) {
  std::string out = "DecodeError { description: ";
  diag::append_debug_quoted(out, error.description);
  out += ", stack: [";
  bool first = true;
  for (const auto& [message, field] : error.stack) {
    if (!first) out += ", ";
    first = false;
    out += '(';
    diag::append_debug_quoted(out, message);
    out += ", ";
    diag::append_debug_quoted(out, field);
    out += ')';
  }
  out += "] }";
  return out;
}

}  // namespace proto
